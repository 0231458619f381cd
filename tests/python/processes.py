"""What the Python tests ask of a process they started, or of one a
daemon's run left behind."""


def alive(pid: int) -> bool:
    """The process runs: it exists and is not a zombie waiting to be
    reaped (/proc's state field), which kill(pid, 0) would count."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] != b"Z"
    except (OSError, IndexError):
        return False
