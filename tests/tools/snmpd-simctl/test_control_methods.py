"""snmpd_sim.Control has a method for each of the daemon's control commands,
as snmpd-simctl --help lists them from the daemon's command table."""
from __future__ import annotations

import os
import subprocess

from snmpd_sim.control import Control

# Where a method's name is not the command's words joined by "_".
METHOD_OF = {"wait": "wait_for"}


def simctl_commands() -> list[str]:
    out = subprocess.run([os.environ["SNMPD_SIMCTL"], "--help"], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    section = out.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    commands = []
    for line in section.splitlines():
        if not line.startswith("  ") or line.startswith("   "):
            continue  # a wrapped description
        words = line.split()
        name = words[0]
        if name == "set":
            name += " " + words[1]
        commands.append(name)
    return commands


def test_every_command_has_its_method():
    commands = simctl_commands()
    assert "state" in commands and "set trap" in commands and "wait" in commands
    missing = [c for c in commands
               if not callable(getattr(Control, METHOD_OF.get(c, c.replace(" ", "_")), None))]
    assert missing == []
