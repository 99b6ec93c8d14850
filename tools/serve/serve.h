// qvctl serve: a local web application over the control. The streams with their meters and
// visualiser bars, an editor of every setting, the profiles and settings files, and the
// notifications as they arrive, pushed to the page as Server-Sent Events.
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace qvctl::serve {

struct Options {
    int port = 8731;
    std::string listen = "127.0.0.1";
};

void AddOptions(CLI::App* command, Options& options);

// Serves until Ctrl-C. `application` is qvctl's --app: the context the page starts in.
int Run(const Options& options, const std::string& application);

}  // namespace qvctl::serve
