// One translation unit compiled with a layer's own flags: a header of the
// layer itself, and with KESTRIN_PROBE_WRONG a header of a layer above it.
#include KESTRIN_PROBE_OWN
#ifdef KESTRIN_PROBE_WRONG
#include KESTRIN_PROBE_WRONG
#endif

int KestrinLayerProbe() { return 0; }
