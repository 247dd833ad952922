#!/usr/bin/env python3
"""Runs the layer check on small trees: what it must let through, what it must report."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "..", "scripts", "check_layers.py")


def run_check(files):
    """Writes {path: text} into a fresh tree and runs the check on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr.splitlines()


class CheckLayers(unittest.TestCase):
    def test_includes_downward_and_within_a_layer_pass(self):
        code, problems = run_check({
            "terminal/emulator.cpp": '#include "terminal/emulator.h"\n#include "transfer/bplus.h"\n'
                                     '#include "ports/serial/com_port.h"\n#include "ports/core/exceptions.h"\n'
                                     '#include "platform/clock.h"\n#include <vector>\n',
            "terminal/ui/view.cpp": '#include <QWidget>\n#include "terminal/emulator.h"\n',
            "kit/core/wave.cpp": '#include "ports/core/string_resource.h"\n',
            "app/automation.cpp": '#include "vexa_app_adaptor.h"\n#include "ports/ui/dialer_form.h"\n',
            "tests/terminal/anything_test.cpp": '#include "app/main_form.h"\n',
        })
        self.assertEqual((code, problems), (0, []))

    def test_includes_against_the_layers_are_named_with_file_line_and_rule(self):
        cases = [  # (file, text, the start of the report)
            ("terminal/emulator.cpp", '#include <map>\n#include "terminal/ui/view.h"\n',
             'terminal/emulator.cpp:2: includes "terminal/ui/view.h" of layer terminal_ui: layer terminal builds only on'),
            ("kit/core/wave.cpp", '#include "ports/core/dispatcher.h"\n',
             'kit/core/wave.cpp:1: includes "ports/core/dispatcher.h" of layer ports_core: layer kit_core builds only on'),
            ("ports/modem/modem.cpp", '#  include "ports/telnet/socket.h"\n',
             'ports/modem/modem.cpp:1: includes "ports/telnet/socket.h" of layer ports_telnet'),
            ("ports/core/exceptions.cpp", '#include "ports/core/dispatcher.h"\n',
             'ports/core/exceptions.cpp:1: includes "ports/core/dispatcher.h" of layer ports_core: layer ports_base'),
            ("ports/tapi/tapi_device.h", '#include "platform/tapi/modem_line.h"\n',
             'ports/tapi/tapi_device.h:1: includes "platform/tapi/modem_line.h" of layer platform_tapi'),
            ("transfer/zmodem.cpp", '#include <QString>\n',
             "transfer/zmodem.cpp:1: includes <QString>: layer transfer is engine code"),
            ("platform/clock.cpp", '#include <QtCore/qglobal.h>\n',
             "platform/clock.cpp:1: includes <QtCore/qglobal.h>: layer platform is engine code"),
            ("script/run.cpp", '#include "app/nothing_here/x.h"\n',
             'script/run.cpp:1: includes "app/nothing_here/x.h" of layer none'),
            ("ports/fax/fax.cpp", "\n", "ports/fax/fax.cpp:1: the file belongs to no layer"),
        ]
        for path, text, report in cases:
            with self.subTest(path=path):
                code, problems = run_check({path: text})
                self.assertEqual(code, 1)
                self.assertEqual(len(problems), 2, problems)  # the include, then the count
                self.assertTrue(problems[0].startswith(report), problems[0])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
