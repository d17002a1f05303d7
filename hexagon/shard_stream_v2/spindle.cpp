#include <cstdio>

#ifndef RQ47_LIBRARY_BUILD
int main() {
  std::fputs("FRAME_GENERATION_FAILED_OR_INCOMPLETE: Usage: spindle PROFILE FAMILY PROFILE_FRAMES "
             "FAMILY_FIRST FAMILY_FRAMES FAMILY_KEYS ALL_TYPE_FRAMES OUTPUT_DIRECTORY [CHUNK_FRAMES]\n",
             stderr);
  return 1;
}
#endif
