/*
 * Reads the store and calls the library from C++, returning record 0's inUse plus the terminate
 * result.
 */
#include <discoverydata.h>
#include <fauxprint.h>

#include <cstdio>

int main()
{
    DiscoveryData *store = DiscoveryData::getInstance();
    const int result = store->getPrinterTable(false).records[0].inUse + OrvDiscoveryTerminate();
    std::printf("client-cxx %d %d\n", store->getMinSeconds(), store->getMaxSeconds());
    return result;
}
