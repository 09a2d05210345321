"""The project's fixed data split of the shared recordings.

Every folder of the shared data is sorted by file name in the C locale
(byte order) and cut into index ranges; fsdd is cut by the recording index
in its file names.  The split is the same for every model and every
evaluation, so no evaluation ever sees a recording a model was built from.
"""

import os
import re

# Per folder of wake-words/: (extension, train, calibration, evaluation)
# as half-open index ranges into the C-sorted file list.
WAKE_WORD_FOLDERS = {
    "computer": (".wav", (0, 150), (150, 190), (190, 250)),
    "alexa": (".flac", (0, 36), (36, 44), (44, 60)),
    "jarvis": (".wav", (0, 30), (30, 40), (40, 60)),
    "smart_mirror": (".wav", (0, 30), (30, 40), (40, 60)),
    "snowboy": (".wav", (0, 30), (30, 40), (40, 60)),
    "view_glass": (".wav", (0, 30), (30, 40), (40, 60)),
}
OTHER_PHRASES = ("jarvis", "smart_mirror", "snowboy", "view_glass")

# fsdd recording indices (the last field of {digit}_{speaker}_{index}.wav).
FSDD_RANGES = {"train": (0, 15), "calibration": (15, 20), "evaluation": (20, 40)}
FSDD_NAME = re.compile(r"^([0-9])_([a-z]+)_([0-9]+)\.wav$")

ROLES = ("train", "calibration", "evaluation")
ALSA_SOUNDS = "/usr/share/sounds/alsa"


class DataError(RuntimeError):
    pass


def project_root():
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def shared_data_root(root=None):
    """The shared recordings beside the project root: ../shared/data."""
    root = root or project_root()
    return os.path.normpath(os.path.join(root, "..", "shared", "data"))


def _sorted_files(folder, extension):
    if not os.path.isdir(folder):
        raise DataError(f"{folder}: folder of the shared data is missing")
    names = [n for n in os.listdir(folder) if n.endswith(extension)]
    names.sort(key=lambda n: n.encode("utf-8"))  # C-locale order
    return [os.path.join(folder, n) for n in names]


def wake_word_split(phrase, role, data=None):
    """Absolute paths of one wake-word folder's part (train, calibration, evaluation)."""
    data = data or shared_data_root()
    extension, *ranges = WAKE_WORD_FOLDERS[phrase]
    low, high = ranges[ROLES.index(role)]
    files = _sorted_files(os.path.join(data, "wake-words", phrase), extension)
    if len(files) < high:
        raise DataError(f"{os.path.join(data, 'wake-words', phrase)}: {len(files)} files, "
                        f"the split needs {high}")
    return files[low:high]


def fsdd_split(role, data=None):
    """The fsdd recordings whose index lies in the role's range, in C order."""
    data = data or shared_data_root()
    low, high = FSDD_RANGES[role]
    folder = os.path.join(data, "fsdd")
    picked = []
    for path in _sorted_files(folder, ".wav"):
        match = FSDD_NAME.match(os.path.basename(path))
        if match and low <= int(match.group(3)) < high:
            picked.append(path)
    if not picked:
        raise DataError(f"{folder}: no recordings with index {low}-{high - 1}")
    return picked


def alsa_voices():
    """The alsa-utils channel announcements (one speaker, 48 kHz), Noise.wav excluded."""
    files = _sorted_files(ALSA_SOUNDS, ".wav")
    voices = [f for f in files if os.path.basename(f) != "Noise.wav"]
    if not voices:
        raise DataError(f"{ALSA_SOUNDS}: no voice recordings (is alsa-utils installed?)")
    return voices


def alsa_noise():
    path = os.path.join(ALSA_SOUNDS, "Noise.wav")
    if not os.path.isfile(path):
        raise DataError(f"{path}: missing (is alsa-utils installed?)")
    return path


def multiple_keywords(data=None):
    path = os.path.join(data or shared_data_root(), "wake-words", "multiple_keywords.wav")
    if not os.path.isfile(path):
        raise DataError(f"{path}: missing")
    return path


def keyword_sets(keyword, role, data=None):
    """Real recordings for a keyword model's role: (positives, negatives).

    For "computer" the negatives are the other phrases' and alexa's files of
    the same role plus the fsdd digits of that role; for "alexa" computer's
    files take alexa's place.  The evaluation role gives the held-out
    positives and the real part of the background.
    """
    if keyword not in ("computer", "alexa"):
        raise DataError(f"no split for keyword {keyword!r}")
    other = "alexa" if keyword == "computer" else "computer"
    positives = wake_word_split(keyword, role, data)
    negatives = []
    for phrase in OTHER_PHRASES + (other,):
        negatives += wake_word_split(phrase, role, data)
    negatives += fsdd_split(role, data)
    return positives, negatives


def all_real_splits(data=None):
    """{(folder, role): paths} for every folder and role, for checks."""
    table = {}
    for phrase in WAKE_WORD_FOLDERS:
        for role in ROLES:
            table[(phrase, role)] = wake_word_split(phrase, role, data)
    for role in ROLES:
        table[("fsdd", role)] = fsdd_split(role, data)
    return table
