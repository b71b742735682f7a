// The packed build version a published build is stamped with, from the
// maintainer's "YYYY-MM-DD HH:MM" text. The packed form has four bits for
// the year (counted from 2010), so years from 2026 on wrap around: the field
// holds (year - 2010) mod 16. The launcher only compares versions for
// equality, so two builds of the same 16-year window never collide.
#pragma once

#include <cstdint>
#include <string>

// Parses "YYYY-MM-DD HH:MM" (also with 'T' between date and time) of a real
// calendar date from 2010 on. False with a reason otherwise.
bool ParseBuildTime(const std::string& text, uint32_t& packed, std::string& why);
