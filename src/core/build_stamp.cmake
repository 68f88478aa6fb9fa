# Writes build_stamp.cpp with the current local time (run at every build), and beside it
# build_stamp.txt with the same stamp and target on two lines, which the step that signs
# the program after linking reads.
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S")
file(WRITE "${OUT}.tmp" "#include \"core/build_stamp.h\"\nnamespace tessavo {\nconst char* buildStamp() { return \"${stamp}\"; }\nconst char* buildTarget() { return \"${TARGET}\"; }\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
get_filename_component(dir "${OUT}" DIRECTORY)
file(WRITE "${dir}/build_stamp.txt.tmp" "${stamp}\n${TARGET}\n")
file(COPY_FILE "${dir}/build_stamp.txt.tmp" "${dir}/build_stamp.txt" ONLY_IF_DIFFERENT)
