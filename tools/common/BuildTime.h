// The packed build version a published build is stamped with, from the
// maintainer's "YYYY-MM-DD HH:MM" text, packed by r3dPackBuildVersion. Its
// four year bits wrap from 2026 on ((year - 2010) mod 16); the launcher only
// compares versions for equality, so builds of one 16-year window never
// collide.
#pragma once

#include <cstdint>
#include <string>

// Parses "YYYY-MM-DD HH:MM" (also with 'T' between date and time) of a real
// calendar date from 2010 on. False with a reason otherwise.
bool ParseBuildTime(const std::string& text, uint32_t& packed, std::string& why);
