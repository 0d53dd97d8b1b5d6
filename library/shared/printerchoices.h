// The status and printer-type texts that the control window offers in its two
// lists, in the order it shows them. The control tool names them in its help
// and warns when a status is none of them: the status is the field that
// changes the simulator's answers.
#ifndef FAUXPRINT_PRINTERCHOICES_H
#define FAUXPRINT_PRINTERCHOICES_H

#include <iterator>

constexpr const char *StatusChoices[] = {
    "Awake",
    "Sleep",
    "Unreachable",
    "Turn off",
    "With alerts",
    "Busy with activities",
    "With system errors",
    "Not initialized",
    "Unknown",
};
constexpr int StatusChoiceCount = int(std::size(StatusChoices));

constexpr const char *PrinterTypeChoices[] = {
    "Printer LP1",
    "Printer LP2",
    "Printer PP1",
    "Printer PP2",
    "Virtual",
    "Docker",
    "PC-Target",
};
constexpr int PrinterTypeChoiceCount = int(std::size(PrinterTypeChoices));

#endif // FAUXPRINT_PRINTERCHOICES_H
