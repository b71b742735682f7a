// Steps of the main sequence whose modules are not built yet. Each fails the
// update with a text that says so, which keeps the outcome handling honest;
// a module that lands takes its step out of this file.
#include "SelfUpdateEXE.h"
#include "Updater.h"

void CUpdater::CheckForNewUpdater() { FailUpdate("The launcher self-update check is not built yet"); }

bool CUpdater::IsNewUpdaterAvailable() { return false; }

void CUpdater::DownloadNewUpdater() { FailUpdate("The launcher download is not built yet"); }


void CUpdater::StartHardwareReport() { FailUpdate("The hardware report is not built yet"); }

// A normal start: nothing to finish until the self-update is built.
bool FinishSelfUpdate() { return false; }
