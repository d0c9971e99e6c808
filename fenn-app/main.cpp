// Ostra Fenn's entry: the program's own page table, embedded at build time, handed to the run.
#include "fenn-app/module/entry.h"
#include "renderer/page_table.h"

namespace fenn {

int app_main() { return run_program(renderer::page_table()); }

}  // namespace fenn

int main() { return fenn::app_main(); }
