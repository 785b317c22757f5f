#pragma once
// Runs the openssl command line on test data, as an independent reference
// for the ciphers. The data goes through a private temp file, the key and IV
// as hex arguments; no shell is involved.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace opensslcommand {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}
inline std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Output of `openssl <args...>` with `input` as its standard input; fails the
// test when the command does not exit with 0.
inline Bytes Run(std::vector<std::string> args, const Bytes& input = {}) {
    char dir[] = "/tmp/vekcrypto-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return {};
    }
    const std::string inPath = std::string(dir) + "/in";
    const int inFd = open(inPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (inFd < 0 || (!input.empty() && write(inFd, input.data(), input.size()) !=
                                           static_cast<ssize_t>(input.size()))) {
        ADD_FAILURE() << "cannot write " << inPath;
    }
    if (inFd >= 0)
        close(inFd);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    args.insert(args.begin(), "openssl");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        close(pipeFds[0]);
        close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        const int in = open(inPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp("openssl", argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Bytes output;
    unsigned char chunk[4096];
    ssize_t got;
    while ((got = read(pipeFds[0], chunk, sizeof chunk)) > 0)
        output.insert(output.end(), chunk, chunk + got);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(inPath.c_str());
    rmdir(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "openssl " << args[1] << " failed";
    return output;
}

}  // namespace opensslcommand
