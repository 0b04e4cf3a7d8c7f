/*
 * Derives a copy's permission bits from its source's: 0640 gives 0660.
 */
#include "platform/file_facts.h"

namespace marquill {

unsigned copy_mode(unsigned source_mode) {
  unsigned mode = 0600;
  if (source_mode & 0040) mode |= 0060;
  if (source_mode & 0004) mode |= 0006;
  return mode;
}

}  // namespace marquill
