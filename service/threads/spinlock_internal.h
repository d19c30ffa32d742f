// Test seams of the spin-lock module; not part of the library's interface.
#pragma once

extern "C" {
// Forgets the search for the notification library (an opened library stays
// loaded) and makes the next bracket look for `library_name` instead
// (null: the real name).
void zmt_serv_auditra_reset_for_tests(const char* library_name);
// How many times the notification library was looked for since the reset.
int zmt_serv_auditra_search_count_for_tests(void);
}
