"""The account files: download accounts and settings-file addresses (accounts.ini), credit
members and the accounts of the browser login roads (members.ini)."""

import configparser


def read_ini(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # user names keep their case
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser


def load_download_accounts(path):
    """Gives ({user: password}, {"rv2": url, "rv3": url}) from accounts.ini."""
    ini = read_ini(path)
    accounts = {}
    for _, value in ini.items("download"):
        user, password = value.split()
        accounts[user] = password
    settings = {fmt: ini.get("settings", fmt).strip() for fmt in ("rv2", "rv3")}
    return accounts, settings


def load_members(path):
    """Gives {user: (password, courses)} from members.ini."""
    ini = read_ini(path)
    members = {}
    for user, value in ini.items("credit"):
        password, courses = value.split()
        members[user] = (password, courses.lower())
    return members


PASSWORD_SECTIONS = ("biglobe", "nifty", "sonet", "ocn", "yahoo")
BITCASH_STATES = ("registered", "unregistered")


def course_letters(text, where):
    """The course letters of a members.ini value; "-" stands for no course at all."""
    letters = "" if text == "-" else text.lower()
    if not letters and text != "-" or any(c not in "abc" for c in letters):
        raise ValueError(f"members.ini {where}: courses must be letters a, b, c or -, not {text!r}")
    return letters


def load_logins(path):
    """Accounts of the browser login roads from members.ini, by section:
    biglobe, nifty, sonet, ocn, yahoo: {user: (password, courses)};
    webmoney: {prepaid number: courses}; bitcash: {ID "g1;g2;g3;g4": (state, courses)}."""
    ini = read_ini(path)

    def items(section):
        return ini.items(section) if ini.has_section(section) else []

    logins = {}
    for section in PASSWORD_SECTIONS:
        accounts = {}
        for user, value in items(section):
            words = value.split()
            if not user or len(words) not in (1, 2):
                raise ValueError(f"members.ini [{section}] {user}: want 'user = password courses'")
            accounts[user] = (words[0], course_letters(words[1] if len(words) == 2 else "-", f"[{section}] {user}"))
        logins[section] = accounts
    logins["webmoney"] = {}
    for number, value in items("webmoney"):
        logins["webmoney"][prepaid_digits(number)] = course_letters(value.strip(), f"[webmoney] {number}")
    logins["bitcash"] = {}
    for key, value in items("bitcash"):
        words = value.split()
        groups = key.split(";")
        if len(groups) != 4 or len(words) != 2 or words[0] not in BITCASH_STATES:
            raise ValueError(f"members.ini [bitcash] {key}: want 'g1;g2;g3;g4 = registered|unregistered courses'")
        logins["bitcash"][";".join(g.strip() for g in groups)] = (words[0], course_letters(words[1], "[bitcash]"))
    return logins


def prepaid_digits(text):
    """A prepaid number as typed (spaces and hyphens allowed) reduced to its characters."""
    return "".join(c for c in text if c not in " -\u3000")
