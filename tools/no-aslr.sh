#!/bin/sh
# Runs a command with address-space randomisation off for that command only. GCC 12's ThreadSanitizer
# knows the memory layout of kernels that randomise at most 28 bits of mmap addresses; with more
# (vm.mmap_rnd_bits, 32 on newer kernels) it stops at start-up with "unexpected memory mapping".
# Where the personality call is refused (some containers), the command runs as it is.
if setarch "$(uname -m)" -R true 2>/dev/null; then
  exec setarch "$(uname -m)" -R "$@"
fi
echo "no-aslr: cannot turn address randomisation off here; running with it" >&2
exec "$@"
