// The job queue summary listing of zvq -S.
#pragma once

class QueryObject;
class ZvQuery;

// Prints one line per summary object of the answer (first, then the
// query's next objects, count in all) with its name and counts, unless
// query_kind is QRY_TOTAL, then the "Total" line of their sums; the
// no-status line when there is no object or every count is 0.
void DisplayJobSummaryInfo(ZvQuery *query, QueryObject *first, int count, int query_kind);
