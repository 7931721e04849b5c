// Defines one function that returns 0 and touches no state.
int hostlibs_placeholder() { return 0; }
