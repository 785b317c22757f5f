#pragma once
// Runs a command-line tool (gzip, openssl, python3) as an independent check
// of the bytes the binding writes. Arguments are passed as they are, no shell
// is involved.

#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmltest {

struct CommandResult {
    int status = -1;  // exit status, -1 when the command did not exit normally
    std::string output;
};

// The shared temporary folder, with a test's files written into it.
class TempFolder : public ::TempFolder {
public:
    TempFolder() : ::TempFolder("halvane-xml") {
        if (!Valid())
            ADD_FAILURE() << "mkdtemp failed";
    }

    // Writes a file in the folder and returns its path.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string file = File(name);
        if (!WriteTextFile(file, bytes))
            ADD_FAILURE() << "cannot write " << file;
        return file;
    }
};

// Runs `args` (args[0] is the program, looked up in PATH unless absolute)
// with `input` on its standard input; the standard output is collected.
inline CommandResult RunCommand(const std::vector<std::string>& args, const std::string& input = {}) {
    CommandResult result;
    result.status = RunProgram(args, input, &result.output, ProgramErrors::Passed);
    return result;
}

// Parses every file given on the command line with expat; exits 1 on the first error.
inline const char kExpatCheck[] =
    "import sys, xml.parsers.expat\n"
    "for path in sys.argv[1:]:\n"
    "    parser = xml.parsers.expat.ParserCreate()\n"
    "    try:\n"
    "        parser.Parse(open(path, 'rb').read(), True)\n"
    "    except xml.parsers.expat.ExpatError as error:\n"
    "        print(path, error)\n"
    "        sys.exit(1)\n";

}  // namespace xmltest
