// fauxprint-probe: drives libfauxprint from a terminal.
//
// Initialises the library, subscribes to its three events and prints every
// document that arrives. A numbered menu switches the printing of new-printer
// announcements, sends typed information and log-file requests, and ends the
// program. Option 5, not listed in the menu, sends a batch of information
// requests over the three sample printers of examples/printers.xml.
//
// The callbacks run on the library's update thread, so the console output of
// the two threads may interleave; every line is written with one printf and
// flushed at once.
#include "fauxprint.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>

namespace {

// Print new-printer announcements? Set by the menu, read by newPrinter().
std::atomic<bool> logOutput{false};

struct SamplePrinter
{
    const char *ip;
    const char *hostname;
    const char *modelname;
};

// The first three printers of examples/printers.xml.
const SamplePrinter samplePrinters[] = {
    {"192.168.10.11", "plotter-a1", "Orv Plotter A1"},
    {"192.168.10.12", "plotter-b2", "Orv Plotter B2"},
    {"192.168.10.13", "sheetfeed-c3", "Orv Sheetfeed C3"},
};

// One round of the sample batch, by index into samplePrinters.
const int sampleRound[] = {0, 0, 0, 1, 1, 1, 1, 0, 0, 2, 2, 2, 2, 0, 0, 2, 1};
constexpr int SampleRounds = 4;

const char MenuText[] =
    "---------------------------------------\n"
    "Press 0 to exit\n"
    "Press 1 to enable the discovery log\n"
    "Press 2 to disable the discovery log\n"
    "Press 3 to retrieve printer information\n"
    "Press 4 to retrieve printer log file\n"
    "---------------------------------------\n";

void newPrinter(void *, const char *document, int length)
{
    if (!logOutput.load())
        return;
    printf(" Event length: %d - Value: %s\n", length, document);
    fflush(stdout);
}

void updatePrinterInformation(void *, const char *document, unsigned long length)
{
    printf("Update printer information event length: %lu - Value: %s\n", length, document);
    fflush(stdout);
}

void updateGetPrinterLogFile(void *, const char *document, unsigned long length)
{
    printf("Retrieve printer log file event length: %lu - Value: %s\n", length, document);
    fflush(stdout);
}

void printReturn(int result, const std::string &ip, const std::string &hostname,
                 const std::string &modelname)
{
    printf("Return: %d IP: %s Hostname: %s ModelName: %s\n", result, ip.c_str(),
           hostname.c_str(), modelname.c_str());
    fflush(stdout);
}

void testPrinterInformation(std::string ip, std::string hostname, std::string modelname)
{
    const int result = OrvDiscoveryGetPrinterInformation(ip.c_str(), hostname.c_str(),
                                                         modelname.c_str());
    printReturn(result, ip, hostname, modelname);
}

void testGetPRinterLogFile(std::string ip, std::string hostname, std::string modelname)
{
    const int result = OrvDiscoveryGetPrinterLogFile(ip.c_str(), hostname.c_str(),
                                                     modelname.c_str());
    printReturn(result, ip, hostname, modelname);
}

void runSampleBatch()
{
    for (int round = 0; round < SampleRounds; ++round) {
        for (int index : sampleRound) {
            const SamplePrinter &p = samplePrinters[index];
            testPrinterInformation(p.ip, p.hostname, p.modelname);
        }
    }
}

// Reads the menu choice the way `std::cin >> int` does: blanks and line ends
// are skipped; input that is not a number, or a number that does not fit an
// int, is thrown away up to the end of its line and asked for again. Returns
// false when standard input has ended.
bool readChoice(int &choice)
{
    while (!(std::cin >> choice)) {
        if (std::cin.eof())
            return false;
        std::cin.clear();
        std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        fputs("Invalid input.  Try again: ", stdout);
        fflush(stdout);
    }
    return true;
}

// Prints the prompt once and returns the first line that is not empty,
// exactly as typed. Returns false when standard input has ended.
bool readAnswer(const char *prompt, std::string &answer)
{
    fputs(prompt, stdout);
    fflush(stdout);
    while (std::getline(std::cin, answer)) {
        if (!answer.empty())
            return true;
    }
    return false;
}

bool readRequest(std::string &ip, std::string &hostname, std::string &modelname)
{
    return readAnswer("Printer IP: ", ip) && readAnswer("Printer hostname: ", hostname)
        && readAnswer("Printer modelname: ", modelname);
}

// Shows the menu and acts on the choices until option 0 or the end of
// standard input, which counts as option 0 so that a script piping its input
// into the probe ends it cleanly.
void runMenu()
{
    for (;;) {
        fputs(MenuText, stdout);
        fflush(stdout);

        int choice = 0;
        if (!readChoice(choice) || choice == 0)
            return;

        std::string ip, hostname, modelname;
        switch (choice) {
        case 1:
            logOutput.store(true);
            break;
        case 2:
            logOutput.store(false);
            break;
        case 3:
            if (!readRequest(ip, hostname, modelname))
                return;
            testPrinterInformation(ip, hostname, modelname);
            break;
        case 4:
            if (!readRequest(ip, hostname, modelname))
                return;
            testGetPRinterLogFile(ip, hostname, modelname);
            break;
        case 5:
            runSampleBatch();
            break;
        default:
            fputs("\n Invalid selection", stdout);
            fflush(stdout);
            break;
        }
    }
}

} // namespace

// The manual page is made from this text (man/helpdoc.sh): a section is a
// line ending in ':' followed by lines of "  term  description".
const char helpText[] =
    "Usage: fauxprint-probe [--help | --version]\n"
    "Drives the printer discovery simulator libfauxprint from a terminal. It loads\n"
    "the library, which reads ./printers.xml from the working directory, subscribes\n"
    "to its three events and prints every document that arrives. A menu on standard\n"
    "input switches the printing of new-printer announcements on (1) and off (2),\n"
    "asks for a printer's information (3) or log file (4) by address, host name and\n"
    "model name, and ends the program (0). Option 5, not in the menu, sends a batch\n"
    "of information requests over three printers of the example definition file.\n"
    "\n"
    "Options:\n"
    "  -h, --help          Show this help.\n"
    "  --version           Print the version.\n"
    "\n"
    "Environment:\n"
    "  FAUXPRINT_PRINTERS  The definition file to load instead of ./printers.xml.\n"
    "  FAUXPRINT_LOG_DIR   The directory of the log files instead of ./logs.\n"
    "  FAUXPRINT_QUIET     1: no console line from the library.\n"
    "  FAUXPRINT_SEED      A whole number: the delays and fault draws repeat.\n"
    "  TMPDIR              Where the shared memory segments' key files live; the\n"
    "                      control tools must use the same.\n";

int main(int argc, char *argv[])
{
    // The only options; any other arguments are only counted in the banner.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        printf("fauxprint-probe %s\n", FAUXPRINT_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        fputs(helpText, stdout);
        return 0;
    }
    printf(" Testing discovery library: %d-%s\n", argc, argc > 0 ? argv[0] : "");
    fflush(stdout);

    OrvDiscoveryInit();
    OrvDiscoverySubscribe(newPrinter, nullptr);
    OrvPrinterInformationSubscribe(updatePrinterInformation, nullptr);
    OrvPrinterLogFileSubscribe(updateGetPrinterLogFile, nullptr);

    runMenu();

    OrvDiscoveryTerminate();
    return 0;
}
