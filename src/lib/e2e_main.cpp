// The test build of the program: the same start-up, plus the page channel the end-to-end tests
// drive the page through.
#include "lib/page_channel.hpp"
#include "lib/run.hpp"

int main() {
  quellmar::run(quellmar::install_page_channel);
}
