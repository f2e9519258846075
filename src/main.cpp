/*
 * Program entry point: all work is handed to quellmar::run.
 */
#include "lib/run.hpp"

int main() {
  quellmar::run();
}
