/* The one entry of the UI module: the launcher executable loads the module and calls it with
 * everything its start-up decided, as plain values. Nothing of C++ crosses this boundary (each
 * side links its own C++ runtime), so this header is plain C. Texts are UTF-8 and NUL-ended.
 *
 *   KovaUiEntry run = (KovaUiEntry)resolve(module, KOVA_UI_ENTRY_NAME);
 *   int exit_code = run(&start);
 *
 * Growing the struct: add members at the end only and raise KOVA_UI_START_VERSION; the module
 * reads a member only when `size` covers it. */
#ifndef KOVA_CORE_UI_ENTRY_H_
#define KOVA_CORE_UI_ENTRY_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KOVA_UI_START_VERSION 2u
#define KOVA_UI_ENTRY_NAME "KovaUiRun"

/* One text in one language. */
typedef struct KovaUiText {
  const char* language; /* the language's code, e.g. "en" */
  const char* text;
} KovaUiText;

/* One notice collected before the main window exists, rendered in every language the launcher
 * has, so that the window can show it in whichever language is chosen later. */
typedef struct KovaUiNotice {
  const KovaUiText* texts;
  size_t text_count;
} KovaUiNotice;

/* The start-time step's decision (values of the self-update applier's outcome). */
typedef struct KovaUiStartDecision {
  int32_t outcome;
  int64_t version;
  const char* message;
  int32_t must_exit;
} KovaUiStartDecision;

/* The identity of a file: its volume and its file id (128 bits where the volume has them). */
typedef struct KovaUiFileIdentity {
  uint64_t volume;
  uint64_t id_high;
  uint64_t id_low;
} KovaUiFileIdentity;

typedef struct KovaUiStart {
  uint32_t size;    /* sizeof(KovaUiStart) as the caller knows it */
  uint32_t version; /* KOVA_UI_START_VERSION of the caller */

  const char* per_user_folder; /* the settings' folder; the log lives there */
  const char* exe_path;        /* the launcher's executable; "" when unknown */
  const char* pack_path;       /* the client pack of the command line; NULL when none */
  const char* log_path;        /* the log file's full path */

  const char* language;    /* code of the language in use at start */
  int32_t language_chosen; /* the settings held a language */

  const KovaUiNotice* notices;
  size_t notice_count;

  /* Self-update in this process. Off: `self_update_off_reason` says why and the rest of the
   * group is unused. */
  int32_t self_update_on;
  const char* self_update_off_reason;
  int64_t running_version;
  const char* state_folder; /* the self-update's per-user state folder */

  /* The start-time preflight: due when `preflight_due`; the start-time step is left to it when
   * `staged_waiting`. `decision` is the start-time step's decision when it ran at start. */
  int32_t preflight_due;
  int32_t staged_waiting;
  const KovaUiStartDecision* decision; /* NULL when the step did not run or failed */

  /* Version 2. The identity of the file at `exe_path`, read at the process's start before
   * anything else ran; only that file is ever started elevated. NULL when it could not be read. */
  const KovaUiFileIdentity* exe_identity;
} KovaUiStart;

/* The module defines KOVA_UI_BUILDING: only this entry is exported from it. */
#if defined(KOVA_UI_BUILDING) && defined(_WIN32)
#define KOVA_UI_EXPORT __declspec(dllexport)
#elif defined(KOVA_UI_BUILDING)
#define KOVA_UI_EXPORT __attribute__((visibility("default")))
#else
#define KOVA_UI_EXPORT
#endif

/* Runs the launcher's windows; returns the process's exit code. Its name is KOVA_UI_ENTRY_NAME. */
KOVA_UI_EXPORT int KovaUiRun(const KovaUiStart* start);
typedef int (*KovaUiEntry)(const KovaUiStart* start);

#ifdef __cplusplus
}
#endif

#endif /* KOVA_CORE_UI_ENTRY_H_ */
