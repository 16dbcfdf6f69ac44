"""The pages of the browser login roads of the billing providers.

Plain UTF-8 pages of our own. The markup is written the way the program's browser serialises a
document (lower-case tag and attribute names, every attribute value in double quotes, void
elements without "/"), because the program matches parts of it as plain text."""

import urllib.parse

from .pages import COURSE_LABELS
from .roads import AREAS, BIGLOBE_GOODS, BIGLOBE_SHOP, PROVIDER_LABELS, SONET_GROUPS, member_path

ERROR_STYLE = 'class="error" style="color: #cc0000;"'
WALLET_NO_MEMBER_TITLE = "Yahoo!ウォレット"
NIFTY_TITLE = "リンヴェールOnLine - nifty"


def attr(value):
    """An attribute value as the browser writes it back (only & and " are escaped)."""
    return value.replace("&", "&amp;").replace('"', "&quot;")


def text(value):
    return value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\u00a0", "&nbsp;")


def web_page(title, body_lines):
    """A UTF-8 page; title None leaves the title element out altogether."""
    head = ["<!DOCTYPE html>", '<html lang="ja">', "<head>", '<meta charset="utf-8">']
    if title is not None:
        head.append(f"<title>{text(title)}</title>")
    lines = head + ["</head>", "<body>"] + body_lines + ["</body>", "</html>", ""]
    return "\n".join(lines).encode("utf-8")


def error_line(message):
    return [f"<p {ERROR_STYLE}>{text(message)}</p>"] if message else []


def post_form(action, hidden, rows, button, form_id=None):
    """A form posting UTF-8 to action: hidden fields [(name, value)], markup rows, a submit button."""
    id_part = f'id="{form_id}" ' if form_id else ""
    lines = [f'<form {id_part}action="{attr(action)}" method="post" accept-charset="utf-8">']
    lines += [f'<input type="hidden" name="{attr(n)}" value="{attr(v)}">' for n, v in hidden]
    lines += rows
    lines += [f'<p><input type="submit" value="{attr(button)}"></p>', "</form>"]
    return lines


def text_row(label, name, size=24):
    return [f"<p>{text(label)}<br>", f'<input type="text" name="{name}" size="{size}"></p>']


def password_row(label, name, size=24):
    return [f"<p>{text(label)}<br>", f'<input type="password" name="{name}" size="{size}"></p>']


def course_label(course):
    return COURSE_LABELS[course]


class LoginPages:
    """Markup of every page of the browser login roads, for a service on one port."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def url(self, endpoint, path):
        return f"{self.base}/{endpoint}{path}"

    def member_url(self, provider, course):
        return self.url(*member_path(provider, course))

    # -- member pages and plain pages --------------------------------------------------------

    def member(self, provider, course, nifty_title=True):
        title = f"リンヴェールOnLine メンバーページ ({course_label(course)})"
        if provider == "nifty" and nifty_title:
            title = NIFTY_TITLE
        return web_page(
            title,
            [
                "<h1>リンヴェールOnLine メンバーページ</h1>",
                f"<p>{text(PROVIDER_LABELS[provider])} でログインしました。ご契約：{course_label(course)}</p>",
                "<p>データはダウンロードページから受け取れます。</p>",
            ],
        )

    def message(self, title, heading, lines):
        return web_page(title, [f"<h1>{text(heading)}</h1>"] + [f"<p>{line}</p>" for line in lines])

    def bad_request(self, what):
        return self.message("リクエストエラー", "このページは表示できません", [text(what)])

    # -- BIGLOBE ---------------------------------------------------------------------------

    def biglobe_login(self, course, error=None):
        goods = next(code for code, c in BIGLOBE_GOODS.items() if c == course)
        return web_page(
            "BIGLOBE 認証 - コンテンツ購入",
            ["<h1>BIGLOBE 認証</h1>", f"<p>ご購入内容：リンヴェールOnLine {course_label(course)}</p>"]
            + error_line(error)
            + post_form(
                self.url("biglobe-gateway", "/gw/cp_gwlogin.php"),
                [("GwShopCode", BIGLOBE_SHOP), ("GwGoodsCode", goods)],
                text_row("ユーザーID", "BiglobeId") + password_row("パスワード", "BiglobePwd"),
                "ログイン",
            ),
        )

    def biglobe_no_entry(self):
        # deliberately without a title element: the browser then shows the address as title
        return web_page(
            None,
            [
                "<h1>リンヴェールOnLine</h1>",
                "<p>お客様のIDは、このコースにまだエントリーされていません。</p>",
                "<p>ご契約のコースをお確かめのうえ、もう一度お申し込みください。</p>",
            ],
        )

    # -- @nifty ----------------------------------------------------------------------------

    def nifty_login(self, back, error=None):
        return web_page(
            "@nifty ログイン",
            ["<h1>@nifty ログイン</h1>", "<p>リンヴェールOnLine をご利用いただくにはログインしてください。</p>"]
            + error_line(error)
            + post_form(
                self.url("nifty-login", "/pub/login_verify.cgi"),
                [("service", "member"), ("back", back)],
                text_row("@nifty ID", "username") + password_row("パスワード", "password"),
                "ログイン",
            ),
        )

    # -- So-net ----------------------------------------------------------------------------

    def sonet_login(self, course, error=None):
        group = next(g for g, c in SONET_GROUPS.items() if c == course)
        return web_page(
            "So-net ログイン - リンヴェールOnLine",
            ["<h1>So-net ログイン</h1>", f"<p>リンヴェールOnLine {course_label(course)}</p>"]
            + error_line(error)
            + post_form(
                self.url("sonet-web", "/rinvale/subscribe-m/cgi-bin/login.cgi"),
                [("GRP_NO", group)],
                text_row("ユーザーID", "usr_id") + password_row("パスワード", "passwd"),
                "ログイン",
            ),
        )

    # -- OCN -------------------------------------------------------------------------------

    def ocn_login(self, course, error=None):
        return web_page(
            "OCN 決済サービス - 認証",
            ["<h1>OCN 決済サービス</h1>", f"<p>リンヴェールOnLine {course_label(course)} のご利用確認</p>"]
            + error_line(error)
            + post_form(
                self.url("ocn-payment", f"/rinvale/{AREAS[course]}-member/login.cgi"),
                [],
                text_row("ID", "ID") + password_row("パスワード", "IDPWD"),
                "確認",
            ),
        )

    # -- WebMoney --------------------------------------------------------------------------

    def webmoney_payment(self, course, error=None):
        area_digit = AREAS[course][1]
        return web_page(
            "WebMoney 決済 - リンヴェールOnLine",
            [
                "<h1>WebMoney 決済</h1>",
                f"<p>リンヴェールOnLine {course_label(course)}（1か月）</p>",
                "<p>お支払い金額：1,050円</p>",
            ]
            + error_line(error)
            + post_form(
                self.url("service-webmoney", f"/cgi-bin/wm_member/m_paywm{area_digit}.cgi"),
                [("prepaid", "")],
                ["<p>プリペイド番号（16桁）<br>", '<input id="wm_number" type="text" size="24" maxlength="19"></p>'],
                "決済する",
                form_id="wm_form",
            )
            + [
                "<script>",
                'document.getElementById("wm_form").addEventListener("submit", function () {',
                '  this.elements["prepaid"].value = document.getElementById("wm_number").value;',
                "});",
                "</script>",
            ],
        )

    # -- BitCash ---------------------------------------------------------------------------

    def bitcash_login(self, course):
        boxes = [f'<input type="text" name="CARD_NUMBER{i}" size="6" maxlength="4">' for i in range(1, 5)]
        return web_page(
            "BitCash ログイン - リンヴェールOnLine",
            [
                "<h1>BitCash ログイン</h1>",
                f"<p>リンヴェールOnLine {course_label(course)}</p>",
                "<p>ひらがなIDを4文字ずつ入力してください。</p>",
            ]
            + post_form(
                self.url("service-main", "/bitcash/auth/login.cgi"),
                [("COURSE", AREAS[course])],
                ["<p>" + " - ".join(boxes) + "</p>"],
                "ログイン",
            ),
        )

    def bitcash_valid(self, course, until):
        return self.message(
            "BitCash 認証結果",
            "BitCash 認証結果",
            [
                f"このひらがなIDは {until.year}年{until.month}月{until.day}日まで有効です。",
                f'<a href="{self.member_url("bitcash", course)}">{course_label(course)} メンバーページへ進む</a>',
            ],
        )

    def bitcash_unregistered(self, course):
        return self.message(
            "BitCash 認証結果",
            "BitCash 認証結果",
            [
                f"このひらがなIDでは、{course_label(course)}の会員登録が完了しておりません。",
                f'<a href="{self.url("service-main", "/dazorezazi/touroku/step2_bitcash.html")}">会員登録ページへ</a>',
            ],
        )

    def bitcash_unknown(self, course):
        return self.message(
            "BitCash 認証エラー",
            "BitCash 認証エラー",
            [
                f'<span {ERROR_STYLE}>ひらがなIDが正しくありません。</span>',
                f'<a href="{self.url("service-main", f"/bitcash/auth/login_{AREAS[course]}.html")}">入力し直す</a>',
            ],
        )

    def bitcash_registration(self):
        return self.message(
            "リンヴェールOnLine 会員登録（BitCash）",
            "会員登録 ステップ2：BitCash",
            [
                "BitCash のひらがなIDで会員登録を行います。",
                "このデモサービスでは登録は行えません。members.ini の [bitcash] に ID を加えてください。",
            ],
        )

    # -- Yahoo!ウォレット --------------------------------------------------------------------

    def wallet_index(self, course, with_form=True):
        area = AREAS[course]
        done = self.member_url("wallet", course)
        login_action = self.url("yahoo-login", "/config/login?.src=wallet&.done=") + urllib.parse.quote(done, safe="")
        register = self.url("service-wallet", f"/regist_{area}.html")
        lines = [f"<h1>リンヴェールOnLine Yahoo!ウォレット決済 ({course_label(course)})</h1>"]
        if with_form:
            lines += [
                f'<form action="{attr(register)}" method="get">',
                "<p>メンバー登録（決済）はこちらから</p>",
                '<p><input type="submit" value="購入する"></p>',
                "</form>",
                "<p>すでにメンバー登録がお済みの方は、下のボタンからログインしてください。</p>",
                f'<form action="{attr(login_action)}" method="get">',
                '<input type="hidden" name=".src" value="wallet">',
                f'<input type="hidden" name=".done" value="{attr(done)}">',
                '<p><input type="submit" value="ログイン"></p>',
                "</form>",
            ]
        else:
            lines += ["<p>ただいまメンテナンス中のため、購入とログインを休止しています。</p>"]
        lines += [
            "<p>\u3000</p>",
            f'<p><a href="{attr(register)}">メンバー登録（決済）ページ</a>｜リンヴェールOnLine 運営事務局</p>',
        ]
        return web_page(f"リンヴェールOnLine Yahoo!ウォレット決済 ({course_label(course)})", lines)

    def wallet_register(self, course):
        return self.message(
            f"リンヴェールOnLine メンバー登録 ({course_label(course)})",
            "メンバー登録（決済）",
            ["このデモサービスでは登録は行えません。members.ini の [yahoo] にアカウントを加えてください。"],
        )

    def wallet_no_member(self):
        links = [
            f'<a href="{self.url("service-wallet", f"/index_{AREAS[c]}.html")}">{course_label(c)}</a>' for c in AREAS
        ]
        return self.message(
            WALLET_NO_MEMBER_TITLE,
            "メンバー登録情報がありません",
            ["ご指定のコースのメンバー登録情報が見つかりません。", "登録ページ：" + "｜".join(links)],
        )

    def yahoo_login(self, src, done, error=None):
        help_index = self.url("yahoo-help", "/help/jp/")
        return web_page(
            "Yahoo! JAPAN - ログイン",
            ["<h1>Yahoo! JAPAN ログイン</h1>"]
            + error_line(error)
            + post_form(
                self.url("yahoo-login", "/config/login_verify"),
                [(".src", src), (".done", done)],
                text_row("Yahoo! JAPAN ID", "login", 28)
                + password_row("パスワード", "passwd", 28)
                + [
                    '<p><input id="persistent" type="checkbox" name=".persistent" value="y" checked="checked">',
                    '<label for="persistent">ログインしたままにする</label></p>',
                ],
                "ログイン",
            )
            + [
                "<ul>",
                f'<li><a href="{self.url("yahoo-help", "/help/jp/password/")}">パスワードを忘れた場合</a></li>',
                f'<li><a href="{self.url("yahoo-login", "/config/register")}">新しくIDを登録する</a></li>',
                f'<li><a href="{help_index}">ヘルプ</a></li>',
                "</ul>",
            ],
        )

    def yahoo_consent(self, token, done):
        top = self.url("yahoo-top", "/")
        return web_page(
            "Yahoo! JAPAN - 決済情報の利用への同意",
            [
                "<h1>決済情報の利用への同意</h1>",
                "<h2>「注意事項」</h2>",
                "<ol>",
                "<li>リンヴェールOnLine に、Yahoo!ウォレットでのメンバー登録状況を知らせます。</li>",
                "<li>同意はいつでも取り消せます。</li>",
                "</ol>",
            ]
            + post_form(
                self.url("yahoo-auth", "/consent_verify"),
                [(".tok", token), (".done", done)],
                [f'<p><a href="{top}">キャンセル</a></p>'],
                "同意する",
            )
            + [
                "<hr>",
                f'<p><a href="{top}">Yahoo! JAPAN</a>&nbsp;-&nbsp;'
                f'<a href="{self.url("yahoo-help", "/help/jp/")}">ヘルプ</a></p>',
            ],
        )

    def yahoo_expired(self):
        return self.message(
            "Yahoo! JAPAN - エラー",
            "ログインの有効期限が切れました",
            [f'<a href="{self.url("yahoo-top", "/")}">トップページへ</a>'],
        )

    def yahoo_top(self):
        return self.message(
            "Yahoo! JAPAN",
            "Yahoo! JAPAN（デモ）",
            [f'<a href="{self.url("yahoo-help", "/help/jp/")}">ヘルプ</a>'],
        )

    def yahoo_help(self, password=False):
        if password:
            return self.message("ヘルプ - パスワード", "パスワードを忘れた場合", ["デモのアカウントは members.ini にあります。"])
        return self.message("ヘルプ - Yahoo! JAPAN", "ヘルプ", ["ログインについてのご案内です。"])

    def yahoo_register(self):
        return self.message("Yahoo! JAPAN - ID登録", "ID登録", ["このデモサービスでは新しいIDは作れません。"])
