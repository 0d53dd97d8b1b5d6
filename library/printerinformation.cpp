/*
 * Sets up a QObject that starts not ready and without data.
 */
#include "printerinformation.h"

PrinterInformation::PrinterInformation(QObject *parent)
    : QObject(parent), ready(false), discoveryData(nullptr)
{
}

PrinterInformation::~PrinterInformation() = default;
