// The test build of the program: the same start-up, handed the scratch directory its caller fills
// (named by QM_E2E_ROOT when it starts: the service's data directory "zerotier-one" and a stand-in
// elevation program "pkexec" in it) and the page channel the tests drive the page through. Every
// test, bench and check run gives its own directory, so any number of them run side by side.
#include "lib/page_channel.hpp"
#include "lib/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

int main() {
  const char* root = std::getenv("QM_E2E_ROOT");
  if (root == nullptr || *root == '\0') {
    std::fputs(
        "quellmar-e2e: QM_E2E_ROOT names no directory (the test build needs one holding the "
        "service's data directory \"zerotier-one\" and the elevation program \"pkexec\")\n",
        stderr);
    return 2;
  }
  const std::filesystem::path dir{root};
  quellmar::RunParameters parameters;
  parameters.zt_data_dir = dir / "zerotier-one";
  parameters.programs.pkexec = (dir / "pkexec").string();
  parameters.after_setup = quellmar::install_page_channel;
  quellmar::run(std::move(parameters));
}
