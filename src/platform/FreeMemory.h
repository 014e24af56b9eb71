#pragma once

// Hands the heap's free pages back to the system. After a burst of short-lived allocations (many
// connections on a thread of their own) the allocator keeps the freed memory in that thread's
// arena, and the process's resident size stays at its peak until it is trimmed.
void returnFreeMemory();
