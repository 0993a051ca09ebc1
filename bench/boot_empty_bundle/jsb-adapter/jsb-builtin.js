// The smallest game: the boot benchmark's measure of the runtime's own start.
