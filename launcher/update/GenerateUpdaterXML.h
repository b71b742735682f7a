// Maintainer mode ("-generate"): writes the launcher descriptor "vqupd.xml"
// and the versioned copy of the launcher for publishing a new launcher build.
//
// Run it from the folder where the two files are to be made; the maintainer
// then uploads the copy into the launcher download folder and the descriptor
// to the launcher descriptor URL.
#pragma once

// Every failure is fatal; returns when both files are written and the
// "Updater XML" box was shown.
void GenerateUpdaterXML();
