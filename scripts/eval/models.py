"""The alexa and jarvis base models the evaluation builds with `kxvedra build-model`.

Both come from the shared recordings' train and calibration parts only, with
the recipe of the shipped models (scripts/data/prepare.py builder: the other
phrases, the fsdd digits and the builder's espeak-ng sentences as negatives,
room and noisy copies with the room noises, lists/recipe.args, and a
calibration background of their own that holds none of their takes).  They
are written into the work folder, never into models/.
"""

import os
import subprocess

import prepare
import splits


class BuildError(RuntimeError):
    pass


def _read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def _stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def lists_for(keyword, builder_lists):
    """{role: paths} of the keyword's model.  alexa: the builder's lists; jarvis: the
    jarvis train/calibration takes as positives, alexa's negatives without them and
    with alexa's own takes."""
    alexa = {role: _read_list(os.path.join(builder_lists, f"alexa.{role}.txt"))
             for role in ("positives", "negatives", "calibration-positives", "calibration-negatives",
                          "calibration-background")}
    if keyword == "alexa":
        return alexa
    if keyword != "jarvis":
        raise BuildError(f"no recipe for a {keyword!r} model")
    train, calibration = splits.wake_word_split("jarvis", "train"), splits.wake_word_split("jarvis", "calibration")
    jarvis = set(train) | set(calibration)
    return {"positives": train,
            "negatives": [p for p in alexa["negatives"] if p not in jarvis] + alexa["positives"],
            "calibration-positives": calibration,
            "calibration-negatives": [p for p in alexa["calibration-negatives"] if p not in jarvis]
            + alexa["calibration-positives"]}


def real_recordings(paths):
    """The recordings of people among a list (the builder's espeak-ng and noise clips left out)."""
    return [p for p in paths if "en-negatives" not in p.split(os.sep)]


def held_out_in(lists, data=None):
    """The evaluation recordings a model's lists name (by folder and file name; alexa's
    FLAC takes appear as padded WAVs of the same name): must be none."""
    held_out = set()
    for phrase in splits.WAKE_WORD_FOLDERS:
        held_out |= {(phrase, _stem(p)) for p in splits.wake_word_split(phrase, "evaluation", data)}
    fsdd = {_stem(p) for p in splits.fsdd_split("evaluation", data)}
    found = []
    for paths in lists.values():
        for p in paths:
            folder = os.path.basename(os.path.dirname(p))
            phrase = "alexa" if folder == "alexa-padded" else folder
            if (phrase, _stem(p)) in held_out or (folder == "fsdd" and _stem(p) in fsdd):
                found.append(p)
    return found


def build(kx_binary, keyword, lists, recipe, out_root, work, log):
    """Builds the model; a recording build-model refuses (e.g. no speech found) is left
    out and named, and the build tried again.  Returns {model, training, refused}."""
    leaked = held_out_in(lists)
    if leaked:
        raise BuildError(f"the {keyword} model's lists name held-out recordings: {leaked[:3]}")
    lists = {role: list(paths) for role, paths in lists.items()}
    refused = []
    for _ in range(12):
        command = [kx_binary, "build-model", "--phrase", keyword, "--locale", "en-US", "--out", out_root]
        for role, paths in lists.items():
            listing = os.path.join(work, f"{keyword}.{role}.used.txt")
            with open(listing, "w", encoding="utf-8") as f:
                f.write("".join(p + "\n" for p in paths))
            command += [f"--{role}", "@" + listing]
        command += recipe
        log(f"kxvedra build-model --phrase {keyword} ({len(lists['positives'])} takes)")
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if done.returncode == 0:
            break
        lines = [line for line in done.stderr.decode(errors="replace").splitlines() if "converted to" not in line]
        last = lines[-1] if lines else "no message"
        culprit = next((p for paths in lists.values() for p in paths if f" {p}: " in last + " "), None)
        if culprit is None:
            raise BuildError(f"kxvedra build-model ({keyword}) failed (exit {done.returncode}): {last}")
        refused.append(last.replace("kxvedra build-model: ", ""))
        log(f"build-model refused {culprit}; leaving it out")
        lists = {role: [p for p in paths if p != culprit] for role, paths in lists.items()}
    else:
        raise BuildError(f"kxvedra build-model ({keyword}) refused too many recordings: " + "; ".join(refused))
    import report
    return {"model": report.model_file_of(os.path.join(out_root, "en-US")),
            "training": {role: len(paths) for role, paths in lists.items()}, "refused": refused}


def build_all(kx_binary, builder_work, models_root, log):
    """{keyword: build result} for alexa and jarvis, each in its own store under models_root."""
    prepare.builder_sets(builder_work)
    lists = os.path.join(builder_work, "lists")
    results = {}
    for keyword in ("alexa", "jarvis"):
        out_root = os.path.join(models_root, keyword)
        os.makedirs(out_root, exist_ok=True)
        roles = lists_for(keyword, lists)
        if "calibration-background" not in roles:
            noises = {os.path.splitext(os.path.basename(p))[0]: p for p in _read_list(os.path.join(lists, "noises.txt"))}
            roles["calibration-background"] = prepare.calibration_background_of(
                builder_work, keyword, real_recordings(roles["calibration-negatives"]), noises)
        results[keyword] = build(kx_binary, keyword, roles, _read_list(os.path.join(lists, "recipe.args")),
                                 out_root, builder_work, log)
    return results
