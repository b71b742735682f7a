// Steps of the main sequence whose modules are not built yet. Each fails the
// update with a text that says so, which keeps the outcome handling honest;
// a module that lands takes its step out of this file.
#include "Updater.h"

void CUpdater::StartHardwareReport() { FailUpdate("The hardware report is not built yet"); }
