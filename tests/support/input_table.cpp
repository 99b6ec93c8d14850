#include "tests/support/input_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qvtest {

int RunTable(const char* table, const std::vector<Row>& rows) {
    int failures = 0;
    const bool trace = std::getenv("QV_TRACE_ROWS") != nullptr;
    for (const Row& row : rows) {
        if (trace) std::fprintf(stderr, "row: %s / %s\n", table, row.name.c_str());
        const HRESULT hr = row.call();
        bool ok = row.expected ? hr == *row.expected : (FAILED(hr) || hr == S_OK || hr == S_FALSE);
        if (ok && SUCCEEDED(hr) && row.outputsOk) ok = row.outputsOk();
        if (!ok) ++failures;
        EXPECT_TRUE(ok) << table << " / " << row.name << ": answered 0x" << std::hex << static_cast<unsigned long>(hr);
    }
    std::printf("[ figures  ] %s: %zu cases, %d failed\n", table, rows.size(), failures);
    return failures;
}

}  // namespace qvtest
