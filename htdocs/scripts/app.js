// Placeholder script of the minimal document root.
