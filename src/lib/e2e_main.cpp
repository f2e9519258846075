// The test build of the program: the same start-up, handed the scratch directory the end-to-end
// tests fill (QM_E2E_ROOT: the service's data directory and a stand-in elevation program) and the
// page channel the tests drive the page through.
#include "lib/page_channel.hpp"
#include "lib/run.hpp"

#include <utility>

int main() {
  quellmar::RunParameters parameters;
  parameters.zt_data_dir = QM_E2E_ROOT "/zerotier-one";
  parameters.programs.pkexec = QM_E2E_ROOT "/pkexec";
  parameters.after_setup = quellmar::install_page_channel;
  quellmar::run(std::move(parameters));
}
