"""The synthesised corpora: which texts, in which espeak-ng voices.

Three English sets never share a sentence or a voice: the builder's
negatives (hand-written sentences, en-us and en voices with variants
m1-m5, f1-f3), and the evaluation background (generated sentences, the
British, Scottish, Caribbean and New York voices with variants m6-m8,
f4, f5 and the klatt voices).  The German keyword "Computer" is said by
the German voice with variants; training and calibration use different
variants, so calibration measures voices the model has not seen.
"""

import random

# English: the builder's negatives ---------------------------------------------------------

EN_BUILDER_SENTENCES = [
    "The weather today is cloudy with a chance of rain in the afternoon.",
    "Please remember to buy milk, bread and a dozen eggs on the way home.",
    "Turn left at the second traffic light and park behind the library.",
    "My brother plays the piano every evening after dinner.",
    "We are going to the mountains for a long weekend in October.",
    "The train to the city leaves at seven fifteen from platform four.",
    "Could you open the window a little, it is warm in here.",
    "She read the whole novel in a single night and loved the ending.",
    "The meeting has been moved to Thursday at half past two.",
    "Our neighbours painted their fence a bright shade of green.",
    "A cup of tea and a quiet garden make a perfect morning.",
    "The children built a castle of sand on the beach.",
    "He forgot his umbrella at the office again.",
    "Set a timer for twenty minutes and check the oven.",
    "The museum opens its new gallery to the public next spring.",
    "Many birds fly south long before the first frost.",
    "Can you tell me the way to the nearest post office.",
    "The recipe calls for two onions, garlic and fresh basil.",
    "They watched the sunset from the top of the hill.",
    "This song reminds me of the summer we spent by the lake.",
    "Play some music in the kitchen, something calm please.",
    "What time does the pharmacy close on Sundays.",
    "The committee will compare the two proposals next week.",
    "A commuter missed the bus and walked to the station.",
    "The composer wrote a new piece for the string quartet.",
    "Call my mother and tell her I will be late.",
    "The company hired three new engineers this month.",
    "Switch off the lights in the living room.",
    "I would like a table for four near the window.",
    "The football match ended in a draw after extra time.",
    "Hey there, how are you doing this fine morning.",
    "Good night, sleep well and see you tomorrow.",
    "Jupiter is the largest planet in our solar system.",
    "The river flooded the fields after a week of storms.",
    "Our flight was delayed by almost three hours.",
    "Let us meet at the cafe across from the cinema.",
    "The garden needs watering twice a week in summer.",
    "Please speak a little slower, I cannot follow.",
    "Volume up, and skip to the next track.",
    "The pilot announced that we will land in ten minutes.",
]
EN_BUILDER_WORDS = ["compute", "commuter", "computing", "competition", "compost", "pewter",
                    "computation", "commune", "complete", "copper", "tuba", "cuter"]
EN_BUILDER_VOICES_TRAIN = ["en-us+m1", "en-us+m2", "en-us+f1", "en+m3", "en+f2", "en-us+m4"]
EN_BUILDER_VOICES_CALIBRATION = ["en-us+m5", "en-us+f3"]
# The calibration background's talkers: the calibration voices and espeak-ng's
# named variants in the two accents the evaluation does not use.
EN_CALIBRATION_BACKGROUND_VOICES = EN_BUILDER_VOICES_CALIBRATION + [
    accent + "+" + variant for accent, variants in (
        ("en-us", ("adam", "antonio", "aunty", "belinda", "benjamin", "boris", "caleb", "david", "edward",
                   "grandma", "grandpa", "iven")),
        ("en", ("john", "linda", "max", "norbert", "paul", "quincy", "robert", "shelby", "steph", "travis",
                "victor", "zac")))
    for variant in variants]

# English: the evaluation background -------------------------------------------------------

EN_EVAL_VOICES = [accent + "+" + variant
                  for accent in ("en-gb-scotland", "en-gb-x-rp", "en-029", "en-us-nyc",
                                 "en-gb-x-gbclan", "en-gb-x-gbcwmd")
                  for variant in ("m6", "m7", "m8", "f4", "f5", "klatt", "klatt2", "klatt3")]

_SUBJECTS = ["the old farmer", "my younger sister", "a tall stranger", "the night nurse", "our teacher",
             "the baker on the corner", "a group of students", "the captain", "his grandmother",
             "the delivery driver", "a small dog", "the new manager", "everyone in the village",
             "the quiet boy", "a famous singer", "the local council", "two young pilots",
             "the street musician", "her best friend", "the museum guide"]
_VERBS = ["carried", "painted", "forgot", "described", "repaired", "ordered", "discovered",
          "photographed", "sold", "borrowed", "cleaned", "hid", "measured", "delivered",
          "remembered", "wrapped", "tested", "counted", "followed", "returned"]
_OBJECTS = ["a wooden chair", "the broken radio", "three baskets of apples", "an old map",
            "the red bicycle", "a letter from abroad", "the kitchen table", "a box of candles",
            "the blue jacket", "a heavy suitcase", "the garden gate", "a jar of honey",
            "the last train ticket", "a pair of boots", "the silver spoon", "a bag of flour",
            "the winter coat", "a bunch of flowers", "the paper lantern", "a strange parcel"]
_PLACES = ["at the market", "near the harbour", "behind the church", "in the empty hall",
           "by the river", "on the top floor", "at the station", "under the bridge",
           "in the back garden", "across the square", "outside the bakery", "in the mountains",
           "at the old mill", "beside the lake", "in the city centre", "along the coast"]
_TIMES = ["early this morning", "last Tuesday", "before the storm", "after lunch",
          "late in the evening", "during the holidays", "on a rainy afternoon", "at midnight",
          "in the spring", "a week ago", "just before sunrise", "yesterday"]
_QUESTIONS = ["Did you see where {s} went?", "Why would {s} do that {t}?",
              "Is it true that {s} {v} {o}?", "How many people were waiting {p}?",
              "What did {s} say {t}?"]
_REMARKS = ["That sounds like a very good idea.", "I am not sure about that.",
            "Please wait a moment.", "Thank you very much.", "Let me think about it.",
            "It was number {n} on the list.", "The total came to {n} pounds and {m} pence.",
            "Flight {n} is now boarding at gate {m}.", "Call me back at {n} {m}.",
            "We counted {n} steps to the top."]
_NUMBERS = ["seven", "twelve", "nineteen", "forty two", "sixty", "three hundred", "eighty one",
            "fifteen", "two thousand", "ninety nine"]


def eval_background_texts(count, seed=20240):
    """`count` paragraphs of generated English, none containing the keyword."""
    rng = random.Random(seed)
    paragraphs = []
    for _ in range(count):
        sentences = []
        for _ in range(rng.randint(3, 6)):
            kind = rng.random()
            s, v, o = rng.choice(_SUBJECTS), rng.choice(_VERBS), rng.choice(_OBJECTS)
            p, t = rng.choice(_PLACES), rng.choice(_TIMES)
            if kind < 0.55:
                sentence = f"{s} {v} {o} {p} {t}."
            elif kind < 0.75:
                sentence = rng.choice(_QUESTIONS).format(s=s, v=v, o=o, p=p, t=t)
            else:
                sentence = rng.choice(_REMARKS).format(n=rng.choice(_NUMBERS), m=rng.choice(_NUMBERS))
            sentences.append(sentence[0].upper() + sentence[1:])
        paragraphs.append(" ".join(sentences))
    return paragraphs


# German ------------------------------------------------------------------------------------

DE_KEYWORD = "Computer"
DE_VOICES_TRAIN = ["de+m1", "de+m2", "de+m3", "de+m4", "de+m5", "de+f1", "de+f2", "de+f3"]
DE_VOICES_CALIBRATION = ["de+m6", "de+m7", "de+f4"]
DE_SPEEDS = [130, 165, 200]
DE_PITCHES = [30, 50, 70]

DE_SENTENCES_TRAIN = [
    "Das Wetter ist heute sonnig und warm.",
    "Bitte schalte das Licht im Wohnzimmer aus.",
    "Wie spät ist es jetzt in Berlin?",
    "Wir fahren am Wochenende an die Ostsee.",
    "Der Zug nach München hat zehn Minuten Verspätung.",
    "Kannst du mir bitte das Salz geben?",
    "Meine Schwester spielt jeden Abend Klavier.",
    "Im Garten blühen schon die ersten Tulpen.",
    "Der Kaffee ist leider kalt geworden.",
    "Morgen früh habe ich einen Termin beim Zahnarzt.",
    "Spiel bitte etwas ruhige Musik in der Küche.",
    "Die Kinder bauen eine Burg aus Sand.",
    "Wo ist der nächste Bahnhof?",
    "Ich hätte gern ein Glas Wasser.",
    "Das Konzert beginnt um acht Uhr.",
    "Stell einen Wecker für halb sieben.",
]
DE_SENTENCES_CALIBRATION = [
    "Der Hund schläft unter dem Tisch.",
    "Heute Abend gibt es Nudeln mit Tomatensoße.",
    "Ruf bitte meine Mutter an.",
    "Die Bibliothek schließt um sechs Uhr.",
    "Wir treffen uns vor dem Kino.",
    "Mach das Fenster bitte zu.",
]
DE_WORDS_TRAIN = ["Kompott", "Komponist", "Kompass", "Kumpel", "Puter", "Kommode", "Kopierer",
                  "Komplott", "Kommune", "Pudel", "Rechner", "Kompost"]
DE_WORDS_CALIBRATION = ["Komplize", "Kommunikation", "Butter", "Kuppel"]
