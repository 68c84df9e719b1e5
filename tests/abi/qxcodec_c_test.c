/* Compiled as C: the codec header stands on its own, and the built-in qtable document it hands
 * out is one lasting NUL-terminated string holding the seven tables. */
#include <stdio.h>
#include <string.h>

#include "c_check.h"
#include "sorvik/qxcodec.h"

int main(void) {
  const char* json = qxcodec_qtable_get_json();
  CHECK(json != NULL);
  if (json) {
    static const char* const labels[] = {"\"qX\"", "\"q0\"", "\"q1\"", "\"q2\"", "\"q3\"", "\"q4\"", "\"q5\""};
    size_t i;
    CHECK(json[0] == '{');
    CHECK(strstr(json, "\"qtables\"") != NULL);
    for (i = 0; i < sizeof labels / sizeof labels[0]; ++i) CHECK(strstr(json, labels[i]) != NULL);
    CHECK(json[strlen(json) - 2] == '}');
    CHECK(qxcodec_qtable_get_json() == json);
  }
  if (failures == 0) printf("qtable document read from C\n");
  return failures == 0 ? 0 : 1;
}
