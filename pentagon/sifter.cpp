#ifndef RQ47_LIBRARY_BUILD
int main() { return 1; }
#endif
