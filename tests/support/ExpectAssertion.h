#pragma once
// Every test program fails the running test on an "Assertion failure" record
// that nobody declared. A test that provokes one on purpose declares it with
// an ExpectAssertion that lives across the provoking call:
//
//     ExpectAssertion expected("_handle");   // the record must contain "_handle"
//     pool.GetLastInsertRowId();
//
// Declarations are process-wide (a record traced by another thread of the
// test is matched too). An empty text accepts any assertion record.

#include <cstddef>
#include <string>

class ExpectAssertion {
public:
    explicit ExpectAssertion(std::string text = std::string());
    ~ExpectAssertion();
    ExpectAssertion(const ExpectAssertion&) = delete;
    ExpectAssertion& operator=(const ExpectAssertion&) = delete;

    // How many assertion records this declaration has matched so far.
    size_t Seen() const;

    struct Entry;  // one live declaration, listed process-wide

private:
    Entry* _entry;
};

// Installs the appender that enforces the rule above; the shared test main
// calls it once before the tests run.
void InstallUnexpectedAssertionCheck();
