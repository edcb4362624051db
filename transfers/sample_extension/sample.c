/* The sample extension: everything an extension can ask of the host, driven by its settings
 * file, so that the host's side can be watched from a client.
 *
 * DLL_INIT reports its six arguments to the window EXTLOG:
 *   CMD=EXTLOG TEXT=(INIT acc=.. tags=.. inc=.. zero=.. blk=.. ini=..)
 * On the first RUN it carries out the settings file's action lines, in order (";" starts a
 * comment line):
 *   NOTE title,text       a note to the caller; %A and %T in the text are the level and tags
 *   ROUTE name            a route to the procedure below
 *   CLOSEROUTE name
 *   RES ram,pkt,text      the text as resource packet pkt
 *   CMD dest,line         the line to the client's window dest
 *   GETRES ram[,cap]      takes a resource of the host (at most cap bytes) and reports
 *                         CMD=EXTLOG TEXT=(GETRES total=.. size=.. got=..)
 *   STACKPTR              reports CMD=EXTLOG TEXT=(STACKPTR n)
 *   PREVIEW path,title    shows a file of the host
 *   ORDER product,price   puts a product in the caller's purchase queue
 *   MARKER path           the file DLL_CLOSE writes
 *   CLOSEORDER p,price    an order DLL_CLOSE makes (which the host refuses)
 * The route procedure answers "CMD=COUNT" with CMD=EXTLOG TEXT=(RUNS n) from a static counter,
 * "CMD=PASSES" with CMD=EXTLOG TEXT=(PASSES n), the RUN calls so far,
 * "CMD=TAKE DATA=p" with the GETRES report of p.RES (what a client attached), and echoes
 * anything else as CMD=EXTLOG TEXT=(ECHO dest msg).
 *
 * Built with OMIT_CLOSE it lacks DLL_CLOSE, which the host must refuse to start. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vl_extension.h"

#define EXPORT __attribute__((visibility("default")))

static DLL_SetRouteFn set_route;
static DLL_CloseRouteFn close_route;
static DLL_SetHostResourceFn set_res;
static DLL_SetHostCommandFn set_cmd;
static DLL_GetHostResourceFn get_res;
static DLL_GetStackPtrFn stack_ptr;
static DLL_PreviewPipeFn preview;

static char ini_path[512];
static char marker[512];
static char acc_text[16];
static char tags_text[32];
static char close_order[80];
static char close_price[20];
static int started;
static int runs;
static long passes; /* RUN calls */

static void log_line(const char* text) {
  char line[340];
  snprintf(line, sizeof line, "CMD=EXTLOG TEXT=(%s)", text);
  set_cmd("EXTLOG", line);
}

/* Splits "a,b" in place: returns b, or "" without a comma. */
static char* second(char* s) {
  char* comma = strchr(s, ',');
  if (!comma) return s + strlen(s);
  *comma = '\0';
  return comma + 1;
}

static void report_take(const char* ram, unsigned cap) {
  uint16_t size = 0;
  int32_t total = get_res(ram, NULL, &size);
  unsigned probed = size;
  char buf[10000];
  uint16_t want = (uint16_t)(cap && cap < sizeof buf ? cap : sizeof buf);
  int32_t again = get_res(ram, buf, &want);
  char text[120];
  snprintf(text, sizeof text, "GETRES total=%ld size=%u got=%u", (long)total, probed,
           again ? (unsigned)want : 0u);
  log_line(text);
}

static void route_proc(const char* dest, const char* msg) {
  char text[300];
  if (strcmp(msg, "CMD=COUNT") == 0) {
    ++runs;
    snprintf(text, sizeof text, "RUNS %d", runs);
    log_line(text);
  } else if (strcmp(msg, "CMD=PASSES") == 0) {
    snprintf(text, sizeof text, "PASSES %ld", passes);
    log_line(text);
  } else if (strncmp(msg, "CMD=TAKE DATA=", 14) == 0) {
    char ram[64];
    size_t n = strcspn(msg + 14, " ");
    snprintf(ram, sizeof ram, "%.*s.RES", (int)(n < 50 ? n : 50), msg + 14);
    report_take(ram, 0);
  } else {
    snprintf(text, sizeof text, "ECHO %.20s %.200s", dest, msg);
    log_line(text);
  }
}

static void substitute(const char* in, char* out, size_t cap) {
  size_t n = 0;
  for (; *in && n + 1 < cap; ++in) {
    const char* with = NULL;
    if (in[0] == '%' && in[1] == 'A') with = acc_text;
    if (in[0] == '%' && in[1] == 'T') with = tags_text;
    if (with) {
      ++in;
      for (; *with && n + 1 < cap; ++with) out[n++] = *with;
    } else {
      out[n++] = *in;
    }
  }
  out[n] = '\0';
}

static void act(char* line) {
  char* arg = strchr(line, ' ');
  if (arg)
    *arg++ = '\0';
  else
    arg = line + strlen(line);
  if (strcmp(line, "NOTE") == 0) {
    char* text = second(arg);
    char body[200], cmd[300];
    substitute(text, body, sizeof body);
    snprintf(cmd, sizeof cmd, "CMD=DISPLAY_OKNOTE DEST=EXTNOTE CMDLINE=(%s,%s)", arg, body);
    set_cmd("*", cmd);
  } else if (strcmp(line, "ROUTE") == 0) {
    set_route(arg, route_proc);
  } else if (strcmp(line, "CLOSEROUTE") == 0) {
    close_route(arg);
  } else if (strcmp(line, "RES") == 0) {
    char* pkt = second(arg);
    char* text = second(pkt);
    set_res(arg, pkt, text, (uint16_t)strlen(text));
  } else if (strcmp(line, "CMD") == 0) {
    char* cmd = second(arg);
    set_cmd(arg, cmd);
  } else if (strcmp(line, "GETRES") == 0) {
    char* cap = second(arg);
    report_take(arg, (unsigned)strtoul(cap, NULL, 10));
  } else if (strcmp(line, "STACKPTR") == 0) {
    char text[40];
    snprintf(text, sizeof text, "STACKPTR %u", (unsigned)stack_ptr());
    log_line(text);
  } else if (strcmp(line, "PREVIEW") == 0) {
    char* title = second(arg);
    preview(arg, title);
  } else if (strcmp(line, "ORDER") == 0) {
    char* price = second(arg);
    char dest[80];
    snprintf(dest, sizeof dest, "@%.70s", arg);
    set_cmd(dest, price);
  } else if (strcmp(line, "CLOSEORDER") == 0) {
    char* price = second(arg);
    snprintf(close_order, sizeof close_order, "@%.70s", arg);
    snprintf(close_price, sizeof close_price, "%.18s", price);
  } else if (strcmp(line, "MARKER") == 0) {
    snprintf(marker, sizeof marker, "%s", arg);
  }
}

static void run_settings(void) {
  FILE* f = fopen(ini_path, "r");
  char line[400];
  if (!f) return;
  while (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0 || line[0] == ';' || line[0] == '[') continue;
    act(line);
  }
  fclose(f);
}

EXPORT void DLL_SETCALLBACKS(DLL_SetRouteFn a, DLL_CloseRouteFn b, DLL_SetHostResourceFn c,
                             DLL_SetHostCommandFn d, DLL_GetHostResourceFn e, DLL_GetStackPtrFn f,
                             DLL_PreviewPipeFn g) {
  set_route = a;
  close_route = b;
  set_res = c;
  set_cmd = d;
  get_res = e;
  stack_ptr = f;
  preview = g;
}

EXPORT void DLL_INIT(int16_t acc, const char* tags, uint16_t link_inc, uint16_t zero,
                     uint16_t file_block, const char* ini) {
  char text[300];
  snprintf(ini_path, sizeof ini_path, "%s", ini);
  snprintf(acc_text, sizeof acc_text, "%d", (int)acc);
  snprintf(tags_text, sizeof tags_text, "%s", tags);
  snprintf(text, sizeof text, "INIT acc=%d tags=%s inc=%u zero=%u blk=%u ini=%.200s", (int)acc,
           tags, (unsigned)link_inc, (unsigned)zero, (unsigned)file_block, ini);
  log_line(text);
}

EXPORT int16_t RUN(void) {
  ++passes;
  if (!started) {
    started = 1;
    run_settings();
  }
  return 0;
}

#ifndef OMIT_CLOSE
EXPORT void DLL_CLOSE(void) {
  if (close_order[0]) set_cmd(close_order, close_price);
  if (marker[0]) {
    FILE* f = fopen(marker, "w");
    if (f) {
      fprintf(f, "closed after %d counts\n", runs);
      fclose(f);
    }
  }
}
#endif
