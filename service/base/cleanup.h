// Process-level services: the two cleanup lists (core and thread), the exit
// routine through which the library ends the process on a fatal condition
// (replaceable by an exit handler), and the start-up check of the working
// directory.
#pragma once

extern "C" {

typedef int (*zmt_cleanup_fn)(void* arg);

struct cleanup_entry {
  zmt_cleanup_fn function;
  void* argument;
};

// Appends an entry; a full list (32 core, 8 thread entries) ends the process
// through zmt_serv_exit(3). Returns 0, or -1 when an installed exit handler
// returned and the entry was not stored.
int zmt_serv_core_register_cleanup(zmt_cleanup_fn function, void* argument);
int zmt_serv_thr_register_cleanup(zmt_cleanup_fn function, void* argument);
// Runs and empties the list, newest entry first.
void zmt_serv_core_cleanup(void);
void zmt_serv_thr_cleanup(void);

typedef void (*zmt_exit_fn)(int code);
// Calls the installed exit handler with the code, else exit(code).
void zmt_serv_exit(int code);
// Installs the exit handler; null restores plain exit.
void zmt_serv_set_exit_handler(zmt_exit_fn handler);

// Start-up constructor: ends the process with message 1 and status 2 when
// the working directory cannot be read. In the current release it runs
// before main, ahead of every other initialiser of the program (which may
// itself need the directory); the attribute has to be on this first
// declaration for its priority to count.
#if ZMT_PREV_RELEASE
void _Init_ZMT_Loader(void);
#else
void _Init_ZMT_Loader(void) __attribute__((constructor(101)));
#endif
}
