#pragma once
// What the process has open, as the kernel lists it.

// The descriptors the process has open, the one reading the list not
// counted; -1 when the list cannot be read (reading it needs a descriptor
// too).
long VekOpenDescriptorCount();
