// A minimal host of the library for the control tool's tests: it runs the
// simulator in the directory given on the command line, prints every
// announcement and information answer on a line of its own, and queues the
// information requests it reads from standard input.
//
//   stdin:  "info IP|HOSTNAME|MODELNAME" or "quit"
//   stdout: "ready" or "init failed", "new DOCUMENT", "info DOCUMENT"
#include "fauxprint.h"

#include <cstdio>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

void print(const char *tag, const char *document)
{
    std::printf("%s %s\n", tag, document);
    std::fflush(stdout);
}

void newPrinter(void *, const char *document, int)
{
    print("new", document);
}

void information(void *, const char *document, unsigned long)
{
    print("info", document);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: tst_ctl_simhost DIRECTORY\n");
        return 2;
    }
    OrvDiscoverySubscribe(newPrinter, nullptr);
    OrvPrinterInformationSubscribe(information, nullptr);
    print(OrvDiscoveryInit() == 0 ? "ready" : "init failed", "");

    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
        if (line.compare(0, 5, "info ") != 0)
            continue;
        const std::string request = line.substr(5);
        const auto a = request.find('|');
        const auto b = request.find('|', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        OrvDiscoveryGetPrinterInformation(request.substr(0, a).c_str(),
                                          request.substr(a + 1, b - a - 1).c_str(),
                                          request.substr(b + 1).c_str());
    }
    OrvDiscoveryTerminate();
    return 0;
}
