// Compiled against one layer's library: the first header (of that layer) is found, the
// second (of a higher layer or of another engine) must not be.
#include TESSAVO_OWN_HEADER
#include TESSAVO_FOREIGN_HEADER
