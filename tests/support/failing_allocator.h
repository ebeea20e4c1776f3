// A global allocator for tests that makes one chosen allocation fail; a test program
// that links the failing_allocator library gets it in place of the standard one.
#pragma once

// Allocations from now until the one that fails; -1 means none fails. Once the
// failing allocation is reached it drops to -1, so a test can tell it was reached.
extern long allocation_fail_at;

// Blocks handed out and not yet released.
extern long live_allocations;
