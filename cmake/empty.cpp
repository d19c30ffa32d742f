// Keeps a layer library valid while its directory has no sources yet.
