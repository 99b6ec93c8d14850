// Tables of calls that must be refused (bad input at a boundary of the component): one row
// per case, run in order, each failure named by its table and row.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// A row: what the call answers, checked against one exact result or against "any clear
// answer" (a failure, or S_OK when the row's own check of the outputs passes).
struct Row {
    std::string name;
    std::function<HRESULT()> call;
    std::optional<HRESULT> expected;            // exact result, when the call has one
    std::function<bool()> outputsOk = nullptr;  // checked after S_OK (or always, when set)
};

// Runs every row and reports each one that fails; the number that failed. With the
// environment variable QV_TRACE_ROWS set, names each row on stderr before it runs.
int RunTable(const char* table, const std::vector<Row>& rows);

}  // namespace qvtest
