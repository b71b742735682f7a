// Maintainer mode ("-generate"): writes the launcher descriptor "vqupd.xml"
// and the versioned copy of the launcher for publishing a new launcher build.
//
// Run it from the folder where the two files are to be made; the maintainer
// then uploads the copy into the launcher download folder and the descriptor
// to the launcher descriptor URL.
#pragma once

// A launcher without a valid signature for the update key is refused (the
// "Error!" box, exit code 1); every other failure is fatal. Returns when both
// files are written and the "Updater XML" box was shown.
void GenerateUpdaterXML();
