#include "api/docs_renderer.h"

#ifdef CORVANE_DOCS_RENDERER_FILE
// The bundle's bytes, placed by the assembler, so the compiler never parses megabytes of data.
asm(".section .rodata\n"
    ".balign 16\n"
    "corvane_docs_renderer_begin:\n"
    ".incbin \"" CORVANE_DOCS_RENDERER_FILE
    "\"\n"
    "corvane_docs_renderer_end:\n"
    ".byte 0\n"
    ".previous\n");
extern "C" const char corvane_docs_renderer_begin[];
extern "C" const char corvane_docs_renderer_end[];
#endif

namespace corvane::api {

std::string_view docs_renderer_script() {
#ifdef CORVANE_DOCS_RENDERER_FILE
  return {corvane_docs_renderer_begin,
          static_cast<std::size_t>(corvane_docs_renderer_end - corvane_docs_renderer_begin)};
#else
  return "document.body.append('The API reference renderer was not built into this program: "
         "run scripts/install-deps.sh and build again.');";
#endif
}

}  // namespace corvane::api
