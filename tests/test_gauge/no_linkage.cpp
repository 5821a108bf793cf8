// A shared object that is no gauge module: it exports neither Linkage nor ImportTable.
extern "C" __attribute__((visibility("default"))) int not_a_gauge = 1;
