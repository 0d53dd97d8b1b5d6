/*
 * Calls two library functions from plain C and returns their summed results.
 */
#include <fauxprint.h>

#include <stdio.h>

int main(void)
{
    char *buffer = NULL;
    int result = OrvDiscoveryDeleteBuffer(&buffer) + OrvDiscoveryTerminate();
    printf("client-c %d\n", result);
    return result;
}
