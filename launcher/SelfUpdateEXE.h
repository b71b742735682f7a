// The start-up half of the launcher's self-update.
#pragma once

// True when this process is the freshly downloaded copy and has taken the old
// launcher's place; false on a normal start (a leftover copy is deleted).
bool FinishSelfUpdate();
