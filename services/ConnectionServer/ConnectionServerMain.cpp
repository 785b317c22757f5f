// connection-server: the stand-in connection server in the foreground, or
// "add-account NAME" to add an account (password on standard input).

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "Accounts.h"
#include "ConnectionServer.h"
#include "ServerOptions.h"

namespace {

// The password is the first line of standard input, so it never appears among the process
// arguments. Returns 2 when no accounts file was named, 1 when loading or setting fails, and 0
// once the account is set.
int AddAccount(const std::string& name, const ServerOptions& options) {
    if (options.accountsFile.empty()) {
        std::fprintf(stderr, "connection-server: add-account needs --accounts FILE\n");
        return 2;
    }
    std::string password;
    std::getline(std::cin, password);
    Accounts accounts;
    std::string error;
    // Load must succeed before Set runs: the || stops at the first failure, and error then holds
    // the text printed below.
    if (!accounts.Load(options.accountsFile, error) ||
        !accounts.Set(options.accountsFile, name, password, error)) {
        std::fprintf(stderr, "connection-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "connection-server: account %s saved\n", name.c_str());
    return 0;
}

int Serve(const ServerOptions& options) {
    // SIGTERM and SIGINT are taken by sigwait below, on this thread only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // The mask is set before the server starts because new threads inherit it. With SIGTERM
    // unblocked in some thread, the signal could end the process there and server.Stop would not
    // run.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    ConnectionServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "connection-server: %s\n", error.c_str());
        return 1;
    }
    int received = 0;
    sigwait(&signals, &received);
    server.Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(ServerOptionsUsage().c_str(), stdout);
        return 0;
    }
    std::string accountName;
    if (!arguments.empty() && arguments[0] == "add-account") {
        if (arguments.size() < 2) {
            std::fputs(ServerOptionsUsage().c_str(), stderr);
            return 2;
        }
        accountName = arguments[1];
        // Only options may reach the parser: "add-account ann --accounts f" leaves "--accounts f".
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    ServerOptions options;
    std::string error;
    if (!ParseServerOptions(arguments, options, error)) {
        std::fprintf(stderr, "connection-server: %s\n%s", error.c_str(),
                     ServerOptionsUsage().c_str());
        return 2;
    }
    // Adding an account ends here, so it needs neither --cert nor --key and opens no log file.
    if (!accountName.empty())
        return AddAccount(accountName, options);
    ServerLog::SetLevel(options.logLevel);
    if (!ServerLog::SetFile(options.logFile)) {
        std::fprintf(stderr, "connection-server: cannot open the log file %s\n",
                     options.logFile.c_str());
        return 1;
    }
    if (options.certificateChainFile.empty() || options.privateKeyFile.empty()) {
        std::fprintf(stderr, "connection-server: --cert and --key are needed\n");
        return 2;
    }
    return Serve(options);
}
