// Maintainer mode ("-generate"): writes the launcher descriptor "vqupd.xml"
// and the versioned copy of the launcher for publishing a new launcher build.
#pragma once

// Every failure is fatal; returns when both files are written and the
// "Updater XML" box was shown.
void GenerateUpdaterXML();
