#pragma once

#include <string>

// Files of the checkout and of the build tree that tests run or read
// (helper scripts, helper programs, translations). The two roots are
// compiled into one small file of the test support library only: a path in
// a test's own compile line would make every fresh checkout in another
// folder compile that test again instead of taking it from the compiler
// cache. RELATIVE is below the checkout's or the build tree's root.
std::string SourceTreePath(const std::string& relative);
std::string BuildTreePath(const std::string& relative);
