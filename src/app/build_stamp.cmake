# Writes build_stamp.cpp with the current local time (run at every build).
string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S")
file(WRITE "${OUT}.tmp" "#include \"app/build_stamp.h\"\nnamespace tessavo {\nconst char* buildStamp() { return \"${stamp}\"; }\nconst char* buildTarget() { return \"${TARGET}\"; }\n}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
