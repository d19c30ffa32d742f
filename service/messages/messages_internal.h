// Test seams of the message module; not part of the library's interface.
#pragma once

extern "C" {
// Closes an open catalog and returns the module to its start state (no
// catalog tried yet).
void zmt_serv_messages_reset_for_tests(void);
// 1 until the first lookup of a nonzero message has tried the catalog.
int zmt_serv_messages_catalog_untried_for_tests(void);
// 1 when texts come from the table (no catalog open).
int zmt_serv_messages_use_table_for_tests(void);
}

// True when a catalog's text may stand in for the table's text: both name
// the same arguments in the same order (conversion and length modifier,
// including '*' widths and precisions). A text with "%n" or a positional
// argument never qualifies.
bool zmt_serv_same_conversions(const char* table_text, const char* catalog_text);
