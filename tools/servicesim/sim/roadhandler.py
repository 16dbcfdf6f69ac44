"""The handler's side of the browser login roads: which page a request gets, and the form posts."""

import datetime
import re
import secrets
import urllib.parse

from .accounts import prepaid_digits
from .faults import TIDY_SCRIPTS
from .files import bytes_chunks
from .pages import COURSE_LABELS
from .roads import (
    AREA_COURSES,
    BIGLOBE_GOODS,
    BIGLOBE_SHOP,
    MEMBER_ROUTES,
    ROAD_GETS,
    ROAD_POSTS,
    SONET_GROUPS,
)


class RoadMixin:
    """The login road pages and form targets of SimHandler."""

    def road(self, endpoint, path):
        """Answers a request for a page of a browser login road; False when the address is none
        of them. Member pages, login pages and the pages that follow them are answered to GET and
        HEAD, the form targets to POST; the other method gets 405."""
        member = MEMBER_ROUTES.get((endpoint, path))
        if member:
            if self.command == "POST":
                self.method_not_allowed("GET, HEAD")
            else:
                provider, course = member
                no_title = self.server.current_faults()["nifty_no_title"]
                self.page(self.server.pages.member(provider, course, nifty_title=not no_title))
            return True
        for method, routes, allow in (("POST", ROAD_POSTS, "POST"), ("GET", ROAD_GETS, "GET, HEAD")):
            for route_endpoint, pattern, name in routes:
                match = re.fullmatch(pattern, path) if route_endpoint == endpoint else None
                if not match:
                    continue
                if (self.command == "POST") != (method == "POST"):
                    self.method_not_allowed(allow)
                else:
                    getattr(self, name)(match)
                return True
        return False

    def page(self, body, status=200):
        ctype = "text/html; charset=utf-8"
        if status != 200:
            self.reply(status, body, ctype)
            return
        name = urllib.parse.urlsplit(self.path).path.rsplit("/", 1)[-1]
        tidy = self.server.current_faults()["tidy_address"].get(name)
        if tidy:
            script = 'window.addEventListener("load", function () { setTimeout(function () { %s }, 1); });'
            body = body.replace(b"</body>", f"<script>{script % TIDY_SCRIPTS[tidy]}</script>\n</body>".encode(), 1)
        self.send_file(name, len(body), bytes_chunks(body), ctype)

    def redirect(self, location):
        self.reply(302, b"Moved\n", "text/plain; charset=utf-8", [("Location", location)])

    def query(self):
        """The query's parameters, first value of each."""
        raw = urllib.parse.urlsplit(self.path).query
        return {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}

    def form(self):
        """The posted form fields (application/x-www-form-urlencoded, UTF-8), first value of each."""
        raw = self.body.decode("utf-8", "replace")
        return {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True, errors="replace").items()}

    def password_login(self, section, user, password):
        """The courses of a user-and-password account (may be empty), or None when the pair is wrong."""
        account = self.server.logins[section].get(user) if user else None
        ok = account is not None and account[0] == password
        self.note(f"{section} login {user!r}: " + ("accepted" if ok else "refused"))
        return account[1] if ok else None

    def own_member_page(self, address, provider):
        """The course whose member page of the provider the absolute address is, or None."""
        base = self.server.pages.base + "/"
        if not address or not address.startswith(base):
            return None
        endpoint, _, rest = address[len(base) :].partition("/")
        found = MEMBER_ROUTES.get((endpoint, "/" + rest))
        return found[1] if found and found[0] == provider else None

    def wallet_done(self, address):
        """The address to go to after the Yahoo! JAPAN pages: a Yahoo!ウォレット member page of
        this service as given, anything else becomes the Yahoo! JAPAN top page."""
        if self.own_member_page(address, "wallet"):
            return address
        return self.server.pages.url("yahoo-top", "/")

    # BIGLOBE

    def get_biglobe_login(self, match):
        params = self.query()
        course = BIGLOBE_GOODS.get(params.get("GwGoodsCode"))
        if params.get("GwShopCode") != BIGLOBE_SHOP or not course:
            self.page(self.server.pages.bad_request("ご指定の商品は見つかりません。"), 404)
        else:
            self.page(self.server.pages.biglobe_login(course))

    def post_biglobe_login(self, match):
        pages = self.server.pages
        form = self.form()
        course = BIGLOBE_GOODS.get(form.get("GwGoodsCode"))
        if form.get("GwShopCode") != BIGLOBE_SHOP or not course:
            self.page(pages.bad_request("ご指定の商品は見つかりません。"), 400)
            return
        courses = self.password_login("biglobe", form.get("BiglobeId"), form.get("BiglobePwd"))
        if courses is None:
            self.page(pages.biglobe_login(course, "ユーザーIDまたはパスワードが正しくありません。"))
        elif course in courses:
            self.redirect(pages.member_url("biglobe", course))
        else:
            self.redirect(pages.url("service-biglobe", "/no_entry.html"))

    def get_biglobe_no_entry(self, match):
        self.page(self.server.pages.biglobe_no_entry())

    # @nifty

    def get_nifty_login(self, match):
        raw = urllib.parse.urlsplit(self.path).query
        head, found, back = ("&" + raw).partition("&back=")  # the back address is not encoded
        service = urllib.parse.parse_qs(head).get("service", [""])[0]
        if not found or service != "member" or not self.own_member_page(back, "nifty"):
            self.page(self.server.pages.bad_request("戻り先のアドレスが正しくありません。"), 400)
        else:
            self.page(self.server.pages.nifty_login(back))

    def post_nifty_login(self, match):
        pages = self.server.pages
        form = self.form()
        back = form.get("back", "")
        course = self.own_member_page(back, "nifty")
        if form.get("service") != "member" or not course:
            self.page(pages.bad_request("戻り先のアドレスが正しくありません。"), 400)
            return
        courses = self.password_login("nifty", form.get("username"), form.get("password"))
        if courses is None:
            self.page(pages.nifty_login(back, "@nifty IDまたはパスワードが正しくありません。"))
        elif course not in courses:
            self.page(pages.nifty_login(back, f"このIDでは{COURSE_LABELS[course]}をご利用いただけません。"))
        else:
            self.redirect(back)

    # So-net

    def get_sonet_login(self, match):
        course = SONET_GROUPS.get(self.query().get("GRP_NO"))
        if not course:
            self.page(self.server.pages.bad_request("ご指定のサービスは見つかりません。"), 404)
        else:
            self.page(self.server.pages.sonet_login(course))

    def post_sonet_login(self, match):
        pages = self.server.pages
        form = self.form()
        course = SONET_GROUPS.get(form.get("GRP_NO"))
        if not course:
            self.page(pages.bad_request("ご指定のサービスは見つかりません。"), 400)
            return
        courses = self.password_login("sonet", form.get("usr_id"), form.get("passwd"))
        if courses is None:
            self.page(pages.sonet_login(course, "ユーザーIDまたはパスワードが正しくありません。"))
        elif course not in courses:
            self.page(pages.sonet_login(course, f"このIDは{COURSE_LABELS[course]}にお申し込みがありません。"))
        else:
            self.redirect(pages.member_url("sonet", course))

    # OCN

    def get_ocn_login(self, match):
        self.page(self.server.pages.ocn_login(AREA_COURSES[match.group(1)]))

    def post_ocn_login(self, match):
        pages = self.server.pages
        course = AREA_COURSES[match.group(1)]
        form = self.form()
        courses = self.password_login("ocn", form.get("ID"), form.get("IDPWD"))
        if courses is None:
            self.page(pages.ocn_login(course, "IDまたはパスワードが正しくありません。"))
        elif course not in courses:
            self.page(pages.ocn_login(course, f"このIDは{COURSE_LABELS[course]}のご契約がありません。"))
        else:
            self.redirect(pages.member_url("ocn", course))

    # WebMoney

    def get_webmoney_payment(self, match):
        self.page(self.server.pages.webmoney_payment(AREA_COURSES["m" + match.group(1)]))

    def post_webmoney_payment(self, match):
        pages = self.server.pages
        course = AREA_COURSES["m" + match.group(1)]
        number = prepaid_digits(self.form().get("prepaid", ""))
        courses = self.server.logins["webmoney"].get(number) if number else None
        shown = "…" + number[-4:] if number else "(empty)"
        self.note(f"webmoney prepaid number {shown}: " + ("unknown" if courses is None else "known"))
        if courses is None:
            self.page(pages.webmoney_payment(course, "プリペイド番号が正しくありません。"))
        elif course not in courses:
            self.page(pages.webmoney_payment(course, "このプリペイド番号ではこのコースの決済はできません。"))
        else:
            self.redirect(pages.member_url("webmoney", course))

    # BitCash

    def get_bitcash_login(self, match):
        self.page(self.server.pages.bitcash_login(AREA_COURSES[match.group(1)]))

    def post_bitcash_login(self, match):
        pages = self.server.pages
        form = self.form()
        course = AREA_COURSES.get(form.get("COURSE"))
        if not course:
            self.page(pages.bad_request("コースの指定が正しくありません。"), 400)
            return
        groups = [form.get(f"CARD_NUMBER{i}", "").strip() for i in range(1, 5)]
        entry = self.server.logins["bitcash"].get(";".join(groups)) if all(groups) else None
        self.note("bitcash ID " + (entry[0] if entry else "unknown"))
        if entry is None:
            self.page(pages.bitcash_unknown(course))
        elif entry[0] == "registered" and course in entry[1]:
            self.page(pages.bitcash_valid(course, self.server.today() + datetime.timedelta(days=60)))
        else:
            self.page(pages.bitcash_unregistered(course))

    def get_bitcash_registration(self, match):
        self.page(self.server.pages.bitcash_registration())

    # Yahoo!ウォレット and Yahoo! JAPAN

    def get_wallet_index(self, match):
        with_form = not self.server.current_faults()["wallet_no_form"]
        self.page(self.server.pages.wallet_index(AREA_COURSES[match.group(1)], with_form))

    def get_wallet_register(self, match):
        self.page(self.server.pages.wallet_register(AREA_COURSES[match.group(1)]))

    def get_wallet_no_member(self, match):
        self.page(self.server.pages.wallet_no_member())

    @staticmethod
    def yahoo_src(value):
        return value if value and re.fullmatch(r"[A-Za-z0-9_-]{1,32}", value) else "wallet"

    def get_yahoo_login(self, match):
        params = self.query()
        src = self.yahoo_src(params.get(".src"))
        self.page(self.server.pages.yahoo_login(src, self.wallet_done(params.get(".done"))))

    def post_yahoo_login(self, match):
        pages = self.server.pages
        form = self.form()
        done = self.wallet_done(form.get(".done"))
        user = form.get("login")
        courses = self.password_login("yahoo", user, form.get("passwd"))
        if courses is None:
            error = "Yahoo! JAPAN IDまたはパスワードが正しくありません。"
            self.page(pages.yahoo_login(self.yahoo_src(form.get(".src")), done, error))
            return
        token = secrets.token_urlsafe(12)
        with self.server.lock:
            self.server.sessions[token] = user
        query = urllib.parse.urlencode({".done": done, ".tok": token}, quote_via=urllib.parse.quote, safe="")
        self.redirect(pages.url("yahoo-auth", "/consent") + "?" + query)

    def yahoo_session(self, token):
        with self.server.lock:
            return self.server.sessions.get(token or "")

    def get_yahoo_consent(self, match):
        params = self.query()
        token = params.get(".tok", "")
        if self.yahoo_session(token) is None:
            self.page(self.server.pages.yahoo_expired())
        else:
            self.page(self.server.pages.yahoo_consent(token, self.wallet_done(params.get(".done"))))

    def post_yahoo_consent(self, match):
        pages = self.server.pages
        form = self.form()
        user = self.yahoo_session(form.get(".tok"))
        if user is None:
            self.page(pages.yahoo_expired())
            return
        course = self.own_member_page(form.get(".done"), "wallet")
        courses = self.server.logins["yahoo"][user][1]
        self.note(f"yahoo consent {user!r}: courses {courses or '-'}")
        if not course:
            self.redirect(pages.url("yahoo-top", "/"))
        elif course in courses:
            self.redirect(pages.member_url("wallet", course))
        else:
            self.redirect(pages.url("service-wallet", "/no_member.html"))

    def get_yahoo_register(self, match):
        self.page(self.server.pages.yahoo_register())

    def get_yahoo_top(self, match):
        self.page(self.server.pages.yahoo_top())

    def get_yahoo_help(self, match):
        self.page(self.server.pages.yahoo_help(password=bool(match.group(1))))
