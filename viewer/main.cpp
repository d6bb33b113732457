// contour_view: the viewer on its own, until the `contour` front end offers it
// as `contour view`. Arguments are those of `contour view` after "view".
#include "view_command.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string name = "view";
    std::vector<char*> arguments{name.data()};
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
    return viewCommand(static_cast<int>(arguments.size()), arguments.data());
}
