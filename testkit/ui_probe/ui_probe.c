/* A stand-in for the UI module: records what the launcher handed to its entry and ends with a
 * chosen code. KOVA_UI_PROBE_RECORD names the file to write ("key=value" lines, appended);
 * KOVA_UI_PROBE_EXIT the code to return (40 when unset). */
#include <stdio.h>
#include <stdlib.h>

#define KOVA_UI_BUILDING 1
#include "core/ui_entry.h"

/* Substitutes "(none)" for null, so each record line has a value and fprintf never receives a null
   %s. */
static const char* Or(const char* text) { return text != NULL ? text : "(none)"; }

/* Returns a fixed number, so a caller that resolves this export by name can check it ran this
   module's code. */
KOVA_UI_EXPORT int KovaUiProbeMark(void) { return 4242; }

/* Both variables are read on every call; an unset record variable or a file that cannot be opened
   writes nothing, but the exit code still applies. */
int KovaUiRun(const KovaUiStart* start) {
  const char* record = getenv("KOVA_UI_PROBE_RECORD");
  const char* code = getenv("KOVA_UI_PROBE_EXIT");
  if (record != NULL) {
    FILE* out = fopen(record, "a");
    if (out != NULL) {
      size_t i, j;
      fprintf(out, "version=%u\n", (unsigned)start->version);
      /* Prints 1 when the caller's struct is at least as large as this build's KovaUiStart, else
         0. */
      fprintf(out, "size_ok=%d\n", start->size >= sizeof(KovaUiStart));
      fprintf(out, "per_user_folder=%s\n", Or(start->per_user_folder));
      fprintf(out, "exe_path=%s\n", Or(start->exe_path));
      fprintf(out, "pack_path=%s\n", Or(start->pack_path));
      fprintf(out, "log_path=%s\n", Or(start->log_path));
      fprintf(out, "language=%s\n", Or(start->language));
      fprintf(out, "language_chosen=%d\n", (int)start->language_chosen);
      fprintf(out, "self_update_on=%d\n", (int)start->self_update_on);
      fprintf(out, "self_update_off_reason=%s\n", Or(start->self_update_off_reason));
      fprintf(out, "running_version=%lld\n", (long long)start->running_version);
      fprintf(out, "state_folder=%s\n", Or(start->state_folder));
      fprintf(out, "preflight_due=%d\n", (int)start->preflight_due);
      fprintf(out, "staged_waiting=%d\n", (int)start->staged_waiting);
      /* The identity and the decision are optional pointers; a null one still writes its key, with
         "(none)". */
      if (start->exe_identity != NULL) {
        fprintf(out, "exe_identity=%llu:%llu:%llu\n",
                (unsigned long long)start->exe_identity->volume,
                (unsigned long long)start->exe_identity->id_high,
                (unsigned long long)start->exe_identity->id_low);
      } else {
        fprintf(out, "exe_identity=(none)\n");
      }
      if (start->decision != NULL) {
        /* Outcome, version and message are separated by spaces, with the message last because it
           may itself hold spaces. */
        fprintf(out, "decision=%d %lld %s\n", (int)start->decision->outcome,
                (long long)start->decision->version, Or(start->decision->message));
      } else {
        fprintf(out, "decision=(none)\n");
      }
      /* One line per text, keyed by notice index and language, such as "notice.0.en=..."; a notice
         with text_count 0 writes nothing. */
      for (i = 0; i < start->notice_count; ++i) {
        for (j = 0; j < start->notices[i].text_count; ++j) {
          fprintf(out, "notice.%u.%s=%s\n", (unsigned)i, Or(start->notices[i].texts[j].language),
                  Or(start->notices[i].texts[j].text));
        }
      }
      fclose(out);
    }
  }
  /* Unset gives 40; text that atoi cannot read as a number gives 0. */
  return code != NULL ? atoi(code) : 40;
}
